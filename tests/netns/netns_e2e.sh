#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two real program instances in two network namespaces made here, joined by a veth pair: station
# A has the (simulated) counter and shares it on the real ports 2504/2505 with the real limited
# broadcast beacon; station B has no counter, hears the beacon, connects and must show the same
# records as A, then receive the stop notice. Nothing leaves the namespaces.
#   netns_e2e.sh <norva_test_station> <norva-reg>
set -euo pipefail
station=$1
reg=$2
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[[ $EUID -eq 0 ]] || skip "making network namespaces needs root"
command -v ip >/dev/null || skip "iproute2 (ip) is not installed"

id=$$
nsA=norva-a-$id
nsB=norva-b-$id
vethA=nva$id
vethB=nvb$id
work=$(mktemp -d /tmp/norva-netns.XXXXXX)
pids=()
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  ip netns del "$nsA" 2>/dev/null || true
  ip netns del "$nsB" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$nsA" 2>/dev/null || skip "cannot make a network namespace here"
ip netns add "$nsB"
ip link add "$vethA" type veth peer name "$vethB"
ip link set "$vethA" netns "$nsA"
ip link set "$vethB" netns "$nsB"
ip -n "$nsA" addr add 10.250.0.1/24 dev "$vethA"
ip -n "$nsB" addr add 10.250.0.2/24 dev "$vethB"
for ns in "$nsA" "$nsB"; do ip -n "$ns" link set lo up; done
ip -n "$nsA" link set "$vethA" up
ip -n "$nsB" link set "$vethB" up
# A limited broadcast leaves only by a route of its own.
ip -n "$nsA" route add 255.255.255.255/32 dev "$vethA"
ip -n "$nsB" route add 255.255.255.255/32 dev "$vethB"

# Starts a station in a namespace; its commands go to file descriptor $3, its events to $work/$name.out.
start_station() {
  local name=$1 ns=$2 fd=$3
  shift 3
  mkdir -p "$work/$name"
  NORVA_REGISTRY_ROOT=$work/$name/registry "$reg" set HKLM 'HARDWARE\DEVICEMAP\SERIALCOMM' Simulateur 'sim:compteur'
  mkfifo "$work/$name.in"
  ip netns exec "$ns" env -u NORVA_SHARING_ENDPOINTS "$@" QT_QPA_PLATFORM=offscreen NORVA_SIMULATED_ONLY=1 \
    NORVA_REGISTRY_ROOT="$work/$name/registry" XDG_CONFIG_HOME="$work/$name/config" \
    XDG_RUNTIME_DIR="$work/$name" "$station" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  eval "exec $fd>\"$work/$name.in\""
}

# Waits until the events of a station hold a line matching a pattern.
wait_for() {
  local name=$1 pattern=$2 seconds=${3:-20}
  for _ in $(seq $((seconds * 10))); do
    grep -qE "$pattern" "$work/$name.out" && return 0
    sleep 0.1
  done
  echo "station $name never said /$pattern/; it said:" >&2
  cat "$work/$name.out" "$work/$name.err" >&2
  return 1
}

# Sends a query command to a station until its answer matches a pattern.
ask_until() {
  local name=$1 fd=$2 command=$3 pattern=$4 tries=${5:-50}
  for _ in $(seq "$tries"); do
    echo "$command" >&"$fd"
    sleep 0.1
    grep -qE "$pattern" "$work/$name.out" && return 0
  done
  wait_for "$name" "$pattern" 1
}

start_station a "$nsA" 3
start_station b "$nsB" 4 NORVA_TEST_STATION_NO_COUNTER=1
wait_for a '^ready counter$'
wait_for b '^ready nocounter$'

echo activate >&3
echo "echo on" >&3
echo "echo on" >&4
echo start >&3
# The beacon comes every 2 s to 255.255.255.255:2505.
ask_until b 4 server '^server 10.250.0.1$' 100
echo search >&4
ask_until b 4 label5 '^label5 Serveur trouvé$'
ask_until a 3 stats ' clients=1 '

# Readings taken while B is connected reach both tables.
for text in 12 7 9; do echo "inject $text" >&3; sleep 0.2; done
wait_for b '^record .*	9$'
a_records=$(grep '^record ' "$work/a.out" | tail -n 3)
b_records=$(grep '^record ' "$work/b.out" | tail -n 3)
if [[ "$a_records" != "$b_records" ]]; then
  echo "the tables differ:"$'\n'"A: $a_records"$'\n'"B: $b_records" >&2
  exit 1
fi

echo stop >&3
ask_until b 4 label5 "^label5 Arrêt de l'acquisition\\\\n\\\\rDéconnecté du serveur$"
# Station B told of its missing counter at start-up, and nothing else.
boxes=$(grep -E '^(error|message) ' "$work/b.out" || true)
if [[ "$boxes" != "message Aucun appareil trouvé" ]]; then
  echo "station B showed other boxes:"$'\n'"$boxes" >&2
  exit 1
fi
echo "1 passed, 0 failed"
