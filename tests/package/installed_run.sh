#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed package as a school's technician and a teacher use it, run inside the clean
# system it was installed in (tests/package/ci_package.sh): the technician's step declares the
# simulated counter in the machine registry with norva-reg (as root, as the README says), then
# /usr/bin/norva runs under Xvfb: the window shows, « Lancer » gives records, Ctrl+G opens the
# plot window from the installed library, « Quitter » ends the series normally; the class page
# is served by the installed library; --version and --help answer on the terminal.
#   installed_run.sh <version> <private libdir, e.g. lib/x86_64-linux-gnu/norva>
set -euo pipefail
version=$1
private_libdir=$2
here=$(dirname "$0")
work=$(mktemp -d /tmp/norva-run.XXXXXX)
app=""
xvfb=""
cleanup() {
  local status=$?
  set +e
  [[ -n "$app" ]] && kill -9 "$app" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [[ -s "$log" ]] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  exit 1
}
step() { echo "== $*"; }

step "files in their places"
for file in /usr/bin/norva /usr/bin/norva-reg /usr/bin/norva-sim "/usr/$private_libdir/libnorva_plot.so" \
  "/usr/$private_libdir/libnorva_web.so" "/usr/$private_libdir/norva-pont.exe" \
  /usr/share/applications/norva.desktop /usr/share/icons/hicolor/scalable/apps/norva.svg \
  /usr/share/metainfo/org.norva.norva.metainfo.xml /usr/share/man/man1/norva.1.gz \
  /usr/share/doc/norva/copyright; do
  [[ -f $file ]] || fail "$file is not installed"
done

step "norva --version and --help on the terminal"
out=$(env -u DISPLAY norva --version) || fail "norva --version failed"
[[ $out == "norva $version" ]] || fail "norva --version said «$out»"
out=$(env -u DISPLAY norva --help) || fail "norva --help failed"
[[ $out == *"Utilisation : norva"* ]] || fail "norva --help gave no usage: $out"

step "the machine registry declares the simulated counter (norva-reg as root)"
norva-reg set HKLM 'HARDWARE\DEVICEMAP\SERIALCOMM' Simulateur 'sim:compteur' ||
  fail "norva-reg could not write the machine registry"
[[ -d /var/lib/norva/registry ]] || fail "norva-reg wrote no /var/lib/norva/registry"

step "/usr/bin/norva on the simulated counter under Xvfb"
# The teacher's own files go to this run's folder: what stays in /root is not the package's.
export HOME=$work/home
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime WINEPREFIX=$work/no-wine
export NORVA_SIMULATED_ONLY=1
unset QT_QPA_PLATFORM WAYLAND_DISPLAY NORVA_REGISTRY_ROOT
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || fail "Xvfb gave no display"
export DISPLAY=:$(head -n1 "$work/display")
/usr/bin/norva >"$work/norva.log" 2>&1 &
app=$!
window=""
for _ in $(seq 150); do
  window=$(xdotool search --name 'Compteur de Radioactivit' 2>/dev/null | head -n1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "the window did not appear"
sim_open() { [[ $(/usr/bin/norva-sim status 2>/dev/null) == *open=on* ]]; }
for _ in $(seq 100); do
  sim_open && break
  sleep 0.1
done
sim_open || fail "the program did not open the simulated counter"
/usr/bin/norva-sim count 7 >/dev/null || fail "norva-sim count failed"

# « Lancer », in the « Communication » group below the menu bar, pressed as a hand would; the
# journal of the series shows the records that follow.
journal_lines() { cat "$XDG_STATE_HOME"/norva/*.en-cours.txt 2>/dev/null | grep -c $'^[0-9].*\t7\r$' || true; }
xdotool mousemove --window "$window" 328 110 mousedown 1 sleep 0.15 mouseup 1
for _ in $(seq 150); do
  (($(journal_lines) >= 2)) && break
  sleep 0.1
done
(($(journal_lines) >= 2)) || fail "« Lancer » gave no records (journal: $(ls "$XDG_STATE_HOME"/norva 2>&1))"

# Ctrl+G: the plot window, from the installed library.
xdotool windowfocus "$window" sleep 0.3 key ctrl+g
plot=""
for _ in $(seq 100); do
  plot=$(xdotool search --name '^Graphique et statistiques$' 2>/dev/null | head -n1 || true)
  [[ -n "$plot" ]] && break
  sleep 0.1
done
[[ -n "$plot" ]] || fail "Ctrl+G opened no plot window"
grep -q " /usr/$private_libdir/libnorva_plot.so$" "/proc/$app/maps" ||
  fail "the plot library mapped is not the installed one"

# « Arrêter » (below « Lancer ») stops the counting, which gives the menu back; « Quitter »
# (Alt+Q) closes the window: the series ends normally, its journal takes its final name, and the
# program ends.
xdotool windowraise "$window" mousemove --window "$window" 328 158 mousedown 1 sleep 0.15 mouseup 1 \
  sleep 0.5 windowfocus "$window" sleep 0.3 key alt+q
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "the program did not end after « Quitter »"
wait "$app" || fail "the program ended with status $?"
app=""
ls "$XDG_STATE_HOME"/norva/*.en-cours.txt >/dev/null 2>&1 && fail "the series was left interrupted"
ls "$XDG_STATE_HOME"/norva/*.txt >/dev/null 2>&1 || fail "no journal of the series"

step "the class page from the installed library"
bash "$here/page_served.sh" /usr/bin/norva /usr/bin/norva-reg >"$work/page.log" 2>&1 ||
  fail "the installed program served no class page"
echo "PASS"
