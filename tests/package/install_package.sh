#!/usr/bin/env bash
# The Debian package as a school's technician uses it: made by CPack from this build tree,
# installed with apt-get, /usr/bin/norva run on the simulated counter under Xvfb (the window
# shows, « Lancer » gives records, Ctrl+G opens the plot window from the installed library, the
# window closes the series normally), its terminal options, its desktop entry and AppStream file
# validated, nothing of the build tree named in any installed file; then removed with apt-get.
# The package is removed whatever happens, and never touched when one was installed before.
set -euo pipefail
source_dir=$1
build_dir=$2
version=$3
private_libdir=$4  # relative to the prefix, e.g. lib/x86_64-linux-gnu/norva

skip() {
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) == 0 ]] || skip "installing a package needs root"
for tool in apt-get dpkg dpkg-shlibdeps cpack Xvfb xdotool strings desktop-file-validate appstreamcli lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done
if dpkg-query -W -f='${Status}' norva 2>/dev/null | grep -q "ok installed"; then
  skip "a norva package is already installed on this machine; it is left alone"
fi

work=$(mktemp -d /tmp/norva-package-test.XXXXXX)
installed=0
app=""
xvfb=""
lintian=""
cleanup() {
  local status=$?
  set +e
  [[ -n "$app" ]] && kill -9 "$app" 2>/dev/null
  [[ -n "$lintian" ]] && kill "$lintian" 2>/dev/null && wait "$lintian"
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  if ((installed)) || dpkg-query -W -f='${Status}' norva 2>/dev/null | grep -q "ok installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 norva \
      >"$work/remove-on-exit.log" 2>&1 || dpkg --purge norva >/dev/null 2>&1 || true
  fi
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

step "making the package (cpack -G DEB)"
(cd "$build_dir" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || fail "cpack failed"
deb=$(ls "$work"/deb/norva_"$version"_*.deb 2>/dev/null | head -n1)
[[ -n "$deb" ]] || fail "no norva_${version}_*.deb made"
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "Depends lacks Qt Widgets: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q "libqt6charts6" || fail "Depends lacks Qt Charts (plot library): $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q "libqt6httpserver6" || fail "Depends lacks Qt HTTP Server (class page library): $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Recommends | grep -q "libmosquitto1" || fail "libmosquitto1 is not recommended"
# Debian's own checks, while the rest goes on.
lintian --fail-on error --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 &
lintian=$!

step "installing it (apt-get install ./$(basename "$deb"))"
installed=1
(cd "$work/deb" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=120 "./$(basename "$deb")" >"$work/install.log" 2>&1) || fail "apt-get install failed"
dpkg-query -W -f='${Status} ${Version}' norva | grep -q "install ok installed $version" ||
  fail "norva $version is not installed: $(dpkg-query -W -f='${Status} ${Version}' norva)"

step "files in their places"
for file in /usr/bin/norva /usr/bin/norva-reg /usr/bin/norva-sim "/usr/$private_libdir/libnorva_plot.so" \
  "/usr/$private_libdir/libnorva_web.so" /usr/share/applications/norva.desktop /usr/share/icons/hicolor/scalable/apps/norva.svg \
  /usr/share/metainfo/org.norva.Norva.metainfo.xml /usr/share/man/man1/norva.1.gz \
  /usr/share/doc/norva/copyright; do
  [[ -f $file ]] || fail "$file is not installed"
done
if [[ -f "$build_dir/tools/pont/norva-pont.exe" ]]; then
  [[ -f "/usr/$private_libdir/norva-pont.exe" ]] || fail "the Wine bridge is not in /usr/$private_libdir"
fi

step "no installed file names the build tree"
named=""
while IFS= read -r file; do
  [[ -f $file && ! -L $file ]] || continue
  for dir in "$source_dir" "$build_dir"; do
    if { strings -a "$file"; strings -a -e l "$file"; } | grep -qF -- "$dir"; then
      named+="$file names $dir"$'\n'
    fi
  done
done < <(dpkg -L norva)
[[ -z "$named" ]] || fail "build paths in installed files:"$'\n'"$named"

step "desktop entry and AppStream metadata"
desktop-file-validate /usr/share/applications/norva.desktop >"$work/desktop.log" 2>&1 ||
  fail "desktop-file-validate: $(cat "$work/desktop.log")"
grep -q "error" "$work/desktop.log" && fail "desktop-file-validate: $(cat "$work/desktop.log")"
appstreamcli validate --no-net /usr/share/metainfo/org.norva.Norva.metainfo.xml >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/appstream.log")"

step "norva --version and --help on the terminal"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM norva --version) || fail "norva --version failed"
[[ $out == "norva $version" ]] || fail "norva --version said «$out»"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM norva --help | grep -q "^Utilisation : norva" ||
  fail "norva --help gave no usage"

step "/usr/bin/norva on the simulated counter under Xvfb"
export NORVA_REGISTRY_ROOT=$work/registry
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime WINEPREFIX=$work/no-wine
export NORVA_SIMULATED_ONLY=1
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"
/usr/bin/norva-reg set HKLM 'HARDWARE\DEVICEMAP\SERIALCOMM' Simulateur 'sim:compteur' ||
  fail "norva-reg could not declare the simulated counter"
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
for _ in $(seq 100); do
  window=$(xdotool search --name 'Compteur de Radioactivit' 2>/dev/null | head -n1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "the window did not appear"
for _ in $(seq 100); do
  /usr/bin/norva-sim status 2>/dev/null | grep -q "open=on" && break
  sleep 0.1
done
/usr/bin/norva-sim status | grep -q "open=on" || fail "the program did not open the simulated counter"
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
  fail "the plot library mapped is not the installed one: $(grep libnorva_plot "/proc/$app/maps" | head -n1)"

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
# In a network namespace of its own (loopback only), as the build tree's program is tried.
page_status=0
bash "$(dirname "$0")/page_served.sh" /usr/bin/norva /usr/bin/norva-reg >"$work/page.log" 2>&1 ||
  page_status=$?
case $page_status in
  0) ;;
  77) echo "not tried here: $(tail -n1 "$work/page.log")" ;;
  *) fail "the installed program served no class page: $(cat "$work/page.log")" ;;
esac

step "lintian"
wait "$lintian" || fail "lintian found errors"
lintian=""
grep "^[EW]:" "$work/lintian.log" || true

step "removing it (apt-get remove norva)"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 norva \
  >"$work/remove.log" 2>&1 || fail "apt-get remove failed"
installed=0
dpkg-query -W -f='${Status}' norva 2>/dev/null | grep -q "ok installed" && fail "norva is still installed"
for file in /usr/bin/norva "/usr/$private_libdir/libnorva_plot.so" /usr/share/applications/norva.desktop; do
  [[ ! -e $file ]] || fail "$file is left after removal"
done
[[ ! -e "/usr/$private_libdir" ]] || fail "/usr/$private_libdir is left after removal"
echo "PASS"
