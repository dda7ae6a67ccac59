#!/usr/bin/env bash
# Builds the benchmarks (build-bench, release build) and prints the data table's figures (store,
# view, journal, memory per record; bench/table), then the whole-program figures side by side:
# start-up against a bare Qt window, resident memory after start and after 10^6 records, CPU time
# while idle with sharing on and an acquisition at 5 s (NORVA_BENCH_IDLE_SECONDS, 60 by default),
# saving 10^6 records against a plain write; the plot window's update and redraw figures. Then runs
# the sharing churn for 60 s (NORVA_LOAD_SECONDS) with 1000 clients, the full-length version of the
# CTest load test, and
# prints its figures; last, the cost of publishing one reading through an MQTT broker beside
# mosquitto_pub (NORVA_BENCH_MQTT_RECORDS readings). Extra arguments go to bench_process (for
# instance --benchmark_filter=Startup). Every figure that has an anchor is also printed as one line
# "FIGURE <name> <ours> <anchor> <ratio> <unit>", the anchor measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNORVA_BUILD_BENCH=ON -DNORVA_BUILD_TESTS=ON \
  -DNORVA_WERROR=ON >/dev/null
cmake --build "$build" -j"${NORVA_JOBS:-2}" --target bench_table bench_process bench_plot test_load_churn bench_mqtt
export QT_QPA_PLATFORM=offscreen NORVA_SIMULATED_ONLY=1

echo "== Data table: store, view, journal (${NORVA_BENCH_RECORDS:-1000000} records)"
"$build/bench/table/bench_table"

echo
echo "== Whole-program figures"
"$build/bench/process/bench_process" "$@"

echo
echo "== Plot window: one more record at 10^6 against 10; a redraw at 10^6 records against 100"
"$build/bench/plot/bench_plot"

echo
echo "== Sharing churn: ${NORVA_LOAD_SECONDS:-60} s, ${NORVA_LOAD_CLIENTS:-1000} clients"
NORVA_LOAD_SECONDS=${NORVA_LOAD_SECONDS:-60} "$build/tests/load/test_load_churn" 2>&1 |
  grep -E "^churn:|Failure|OK \]|FAILED \]|Expected|actual|Which is" || true

echo
echo "== Publishing through an MQTT broker on loopback, beside mosquitto_pub"
"$build/bench/mqtt/bench_mqtt"
