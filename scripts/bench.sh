#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks (build-bench, release build) and prints the figures, each also as a line
# "FIGURE <name> <ours> <anchor> <ratio> <unit>", the anchor measured in the same run:
# - the relay of one reading from the counter's reply to N sharing clients (N = 1, 30, 1000)
#   beside N plain send() calls of the same line, and the station's memory per connected client;
# - the data table: store, view, journal, memory per record (bench/table);
# - whole-program figures: start-up of the program to its window shown beside a bare Qt window,
#   resident memory after start and after 10^6 records, CPU time while idle with sharing on and
#   an acquisition at 5 s (NORVA_BENCH_IDLE_SECONDS, 60 by default) beside an idle bare Qt window,
#   saving 10^6 records beside a plain write; the plot window's update and redraw figures, and
#   the path of one reading with the window on a decay analysis beside it on its other tab.
# Then runs the sharing churn for 60 s (NORVA_LOAD_SECONDS) with 1000 clients, the full-length
# version of the CTest load test, and prints its figures; last, the cost of publishing one reading
# through an MQTT broker beside mosquitto_pub (NORVA_BENCH_MQTT_RECORDS readings). Extra arguments
# go to bench_process (for instance --benchmark_filter=Startup). All FIGURE lines are repeated
# together at the end. The experiments' fits come first (bench/experiment, NORVA_BENCH_LABS
# simulated labs, 1000 by default): the half-life's and μ's bias and 68 % coverage by maximum
# likelihood beside the students' straight line on ln(n - b), a fit of 10^4 records beside one
# pass over them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-bench
# Through ccache as the other builds are (no debugging information: any clone hits the cache).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release -DNORVA_BUILD_BENCH=ON -DNORVA_BUILD_TESTS=ON \
  -DNORVA_WERROR=ON >/dev/null
cmake --build "$build" -j"${NORVA_JOBS:-2}" --target bench_process bench_relay bench_table \
  bench_plot test_load_churn bench_mqtt bench_web bench_experiment
export QT_QPA_PLATFORM=offscreen NORVA_SIMULATED_ONLY=1
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "== Experiments: ${NORVA_BENCH_LABS:-1000} simulated labs of each kind, a fit of 10^4 records"
"$build/bench/experiment/bench_experiment" | tee -a "$log"

echo
echo "== Relay of one reading to N sharing clients"
"$build/bench/relay/bench_relay" | tee -a "$log"

echo
echo "== Data table: store, view, journal (${NORVA_BENCH_RECORDS:-1000000} records)"
"$build/bench/table/bench_table" | tee -a "$log"

echo
echo "== Whole-program figures"
"$build/bench/process/bench_process" "$@" | tee -a "$log"

echo
echo "== Plot window: one more record at 10^6 against 10; a redraw at 10^6 records against 100;"
echo "   a reading's path with « Expérience » shown (decay) against « Caractère aléatoire » shown"
"$build/bench/plot/bench_plot" | tee -a "$log"

echo
echo "== Sharing churn: ${NORVA_LOAD_SECONDS:-60} s, ${NORVA_LOAD_CLIENTS:-1000} clients"
NORVA_LOAD_SECONDS=${NORVA_LOAD_SECONDS:-60} "$build/tests/load/test_load_churn" 2>&1 |
  grep -E "^churn:|Failure|OK \]|FAILED \]|Expected|actual|Which is" || true

echo
echo "== Publishing through an MQTT broker on loopback, beside mosquitto_pub"
"$build/bench/mqtt/bench_mqtt" | tee -a "$log"

echo
echo "== Class web page: a reading to 200 live pages beside 200 plain send(); first render in Chromium"
"$build/bench/web/bench_web" 2>/dev/null | tee -a "$log"

echo
echo "== Figures"
grep '^FIGURE ' "$log" || true
