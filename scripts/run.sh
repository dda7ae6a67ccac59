#!/usr/bin/env bash
# Sets everything up, builds Norva and runs it on the simulated counter. It opens no real serial
# device and sends nothing off the machine. With no display, it runs the program under Xvfb,
# clicks "Lancer" as a user would, and after three counting periods saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/build.sh

work=$(mktemp -d /tmp/norva-demo.XXXXXX)
export NORVA_REGISTRY_ROOT=$work/registry
export XDG_CONFIG_HOME=$work/config
export NORVA_SIMULATED_ONLY=1
# Should someone activate sharing in the demo, its beacon stays on this machine.
export NORVA_SHARING_ENDPOINTS="beacon=127.0.0.1:2505;tcp=2504"
# The only serial port the program sees is the simulated counter.
"$root/build/tools/regedit/norva-reg" set HKLM 'HARDWARE\DEVICEMAP\SERIALCOMM' Simulateur 'sim:compteur'

if [[ -n "${DISPLAY:-}" ]]; then
  echo "Norva démarre sur le compteur simulé (registre de démonstration : $work)."
  exec "$root/build/app/norva"
fi

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() {
  kill "${app:-}" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$root/build/app/norva" >"$work/norva.log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name 'Compteur de Radioactivit' 2>/dev/null | head -n1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "the window did not appear" >&2; cat "$work/norva.log" >&2; exit 1; }
sleep 1.5  # the first activation finds the counter

# "Lancer" sits in the "Communication" group, below the menu bar: press and release the mouse
# on it as a hand would.
xdotool mousemove --window "$window" $((248 + 8 + 72)) $((22 + 56 + 16 + 16)) \
  mousedown 1 sleep 0.15 mouseup 1
echo "« Lancer » cliqué ; trois périodes de 5 s…"
sleep 16
shot=$work/norva.png
import -window "$window" "$shot"
echo "Capture de la fenêtre : $shot"
