#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program finds the class page's library where it looks for it (beside itself in the build
# tree, as the demo runs it; in <libdir>/norva once installed): with the page switched on in its
# settings it serves the page at start. It runs in a network namespace of its own, where the
# page's "every address" is loopback alone.
#   page_served.sh <norva> <norva-reg>
set -euo pipefail
program=$1
reg=$2
skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v curl >/dev/null || skip "curl is not installed"
command -v ip >/dev/null || skip "iproute2 (ip) is not installed"
if [[ ${NORVA_OWN_NETWORK:-} != 1 ]]; then
  opts=(--net)
  [[ $EUID -eq 0 ]] || opts+=(--map-root-user)
  unshare "${opts[@]}" true 2>/dev/null || skip "cannot make a network namespace here"
  NORVA_OWN_NETWORK=1 exec unshare "${opts[@]}" bash "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/norva-page.XXXXXX)
app=""
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export NORVA_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$reg" set HKLM 'HARDWARE\DEVICEMAP\SERIALCOMM' Simulateur 'sim:compteur'
"$reg" setdword HKCU 'Software\Norva\PageWeb' Active 1
"$reg" setdword HKCU 'Software\Norva\PageWeb' Port 8080

QT_QPA_PLATFORM=offscreen NORVA_SIMULATED_ONLY=1 "$program" >"$work/norva.log" 2>&1 &
app=$!
page=""
for _ in $(seq 200); do
  page=$(curl -fsS --max-time 2 http://127.0.0.1:8080/ 2>/dev/null || true)
  [[ -n "$page" ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [[ "$page" != *"<title>Norva — comptage en direct</title>"* ]]; then
  echo "the program from $program served no class page on 127.0.0.1:8080; its output:"
  cat "$work/norva.log"
  exit 1
fi
# Its script and Chart.js come from the library too.
curl -fsS --max-time 5 -o /dev/null http://127.0.0.1:8080/chart.min.js
echo "the class page is served by $program"
