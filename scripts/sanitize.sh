#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer (g++) in build-asan and
# runs them, then runs them again with leak detection on (tests/lsan.supp). Tests labelled "load"
# (tests/load: sharing churn, beacon flood, descriptor exhaustion) are left out: they measure
# stalls, CPU time and memory, which under the sanitizers would measure the sanitizers, and once
# descriptors run out UBSan's own runtime cannot check objects (it needs a pipe) and reports
# false vptr errors. The quick fault tests of tests/load (label "faults": hostile clients, a
# killed station, the flooded listener) do run here, the program processes sanitized too.
# Extra arguments go to ctest (for instance -R test_sharing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-asan
# Through ccache as the normal build is (scripts/build.sh), keyed on paths relative to the tree.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root"
  # -g1 would otherwise key every object on the clone's folder: a fresh clone (CI) could never
  # reuse the cache. Only the folder named in the line tables of a cached object may differ.
  export CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Line tables only: readable sanitizer reports at a fraction of a full debug build's
# compile time.
cmake -S . -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-g1" -DNORVA_SANITIZE=ON \
  -DNORVA_WERROR=ON \
  -DNORVA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"${NORVA_JOBS:-2}"
# Leak reports, where a test turns detection on, skip Qt's own process-lifetime allocations.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
cd "$build"
ctest --output-on-failure -j2 --timeout 900 -LE load "$@"

# Leak pass. CTest gives every test ASAN_OPTIONS=detect_leaks=0; here each test command runs again
# with leak detection on and the suppressions of tests/lsan.supp (Qt's process-lifetime caches).
echo "== leak check"
ctest --show-only=json-v1 -LE load "$@" | python3 -c '
import json, os, subprocess, sys
failed = []
for test in json.load(sys.stdin)["tests"]:
    env = dict(os.environ)
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            env.update(item.split("=", 1) for item in prop["value"])
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0"
    run = subprocess.run(test["command"], env=env, cwd=test.get("properties") and next(
        (p["value"] for p in test["properties"] if p["name"] == "WORKING_DIRECTORY"), None),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=900)
    # 77: every test that ran passed or was skipped (the skip code of the suite), no leak.
    skipped = run.returncode == 77 and any(
        p["name"] == "SKIP_RETURN_CODE" and p["value"] == 77 for p in test.get("properties", []))
    if run.returncode != 0 and not skipped:
        failed.append(test["name"])
        sys.stderr.write(run.stderr[-6000:])
    print(("skip   " if skipped else "leaks  " if run.returncode else "ok     ") + test["name"])
sys.exit(1 if failed else 0)
'
