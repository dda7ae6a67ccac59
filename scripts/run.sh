#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds what the demo needs and runs Norva on the simulated counter. It opens no real serial
# device, sends nothing off the machine and leaves nothing in the user's own folders: registry,
# settings, journals, caches and the simulated counter's control socket live in a temporary
# folder of its own. With no display, it runs the program under Xvfb, clicks « Lancer » as a user
# would, checks that records come, saves a screenshot after three counting periods and closes the
# window with « Quitter », so that the series ends as a user's would.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

# Only the packages the demo needs, and apt-get only when one of them is missing.
bash scripts/install-deps.sh --demo

# Only what the demo runs: the program, its plot and class page libraries, norva-reg and norva-sim
# (the tests are built by scripts/build.sh in the same tree, configured the same way).
if [[ ! -f build/CMakeCache.txt ]]; then
  launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$PWD"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DNORVA_WERROR=ON >/dev/null
fi
command -v ccache >/dev/null && export CCACHE_BASEDIR="$PWD"
cmake --build build -j"$(nproc)" --target norva norva_plot norva_web norva-reg norva-sim

work=$(mktemp -d /tmp/norva-demo.XXXXXX)
export NORVA_REGISTRY_ROOT=$work/registry
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache
export XDG_DATA_HOME=$work/data
# The desktop's sockets stay reachable once XDG_RUNTIME_DIR is the demo's own.
user_runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* ]]; then
  export WAYLAND_DISPLAY=$user_runtime/$WAYLAND_DISPLAY
fi
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && -S "$user_runtime/bus" ]]; then
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$user_runtime/bus
fi
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# A Wine prefix that does not exist: the demo never reaches the user's ~/.wine.
export WINEPREFIX=$work/wine
export NORVA_SIMULATED_ONLY=1
# Should someone activate sharing in the demo, its beacon stays on this machine.
export NORVA_SHARING_ENDPOINTS="beacon=127.0.0.1:2505;tcp=2504"
# The only serial port the program sees is the simulated counter.
"$root/build/tools/regedit/norva-reg" set HKLM 'HARDWARE\DEVICEMAP\SERIALCOMM' Simulateur 'sim:compteur'

cat <<MSG
Dossier de la démonstration (registre, réglages, journaux) : $work
Pour commander le compteur simulé depuis un second terminal :
  export XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR NORVA_REGISTRY_ROOT=$NORVA_REGISTRY_ROOT
  $root/build/tools/sim/norva-sim status
MSG

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Norva démarre sur le compteur simulé."
  status=0
  "$root/build/app/norva" || status=$?
  echo "Journaux de la démonstration : $XDG_STATE_HOME/norva"
  exit "$status"
fi

app=""
xvfb=""
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  return 0
}
trap cleanup EXIT
die() {
  echo "$*" >&2
  [[ -s "$work/norva.log" ]] && cat "$work/norva.log" >&2
  exit 1
}

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")

sim() { "$root/build/tools/sim/norva-sim" "$@"; }
"$root/build/app/norva" >"$work/norva.log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name 'Compteur de Radioactivit' 2>/dev/null | head -n1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || die "the window did not appear"
echo "Fenêtre affichée $((SECONDS - started)) s après le lancement du script."
# The first activation finds the counter: it is then open.
for _ in $(seq 100); do
  [[ $(sim status 2>/dev/null) == *open=on* ]] && break
  sleep 0.1
done
[[ $(sim status) == *open=on* ]] || die "the program did not open the simulated counter"

# Records of the series, as its journal holds them (after its two header lines).
records() {
  local file
  file=$(ls "$XDG_STATE_HOME"/norva/*.en-cours.txt 2>/dev/null | head -n1 || true)
  [[ -n "$file" ]] || { echo 0; return; }
  echo $(($(wc -l <"$file") - 2))
}
# "Lancer" sits in the "Communication" group, below the menu bar: press and release the mouse on
# it as a hand would, then wait for the first record (one counting period, 5 s).
counting=0
for attempt in 1 2; do
  xdotool mousemove --window "$window" $((248 + 8 + 72)) $((22 + 56 + 16 + 16)) \
    mousedown 1 sleep 0.15 mouseup 1
  for _ in $(seq 80); do
    (($(records) >= 1)) && { counting=1; break; }
    sleep 0.1
  done
  ((counting)) && break
done
((counting)) || die "« Lancer » was clicked but no record came"
echo "« Lancer » cliqué : le compteur est relevé ; trois périodes de 5 s…"
for _ in $(seq 150); do
  (($(records) >= 3)) && break
  sleep 0.1
done
shot=$work/norva.png
import -window "$window" "$shot"
echo "$(records) relevés ; capture de la fenêtre : $shot"

# « Arrêter », below « Lancer », stops the counting and gives the menu back; « Quitter » (Alt+Q)
# closes the window: the series ends normally, not as an interrupted one.
xdotool windowraise "$window" mousemove --window "$window" $((248 + 8 + 72)) $((22 + 56 + 64 + 16)) \
  mousedown 1 sleep 0.15 mouseup 1 sleep 0.5 windowfocus "$window" sleep 0.3 key alt+q
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  die "the program did not end after « Quitter »"
fi
wait "$app" || die "the program ended with status $?"
app=""
if ls "$XDG_STATE_HOME"/norva/*.en-cours.txt >/dev/null 2>&1; then
  die "the demo's series was left interrupted"
fi
echo "Fenêtre fermée ; journal de la série : $(ls "$XDG_STATE_HOME"/norva/*.txt)"
