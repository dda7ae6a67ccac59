#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds every fuzz target (fuzz/<name>/ gives fuzz_<name>) with clang in build-fuzz, replays the
# saved regression inputs (fuzz/<name>/regressions/), then fuzzes each target for a bounded time
# (NORVA_FUZZ_SECONDS, 20 s by default) from its corpus (fuzz/<name>/corpus). New corpus entries
# go to build-fuzz/corpus/<name>, so the sources stay untouched; an input that crashes is copied
# into fuzz/<name>/regressions/ to be replayed from then on, and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
seconds=${NORVA_FUZZ_SECONDS:-20}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVA_BUILD_FUZZ=ON -DNORVA_BUILD_TESTS=OFF -DNORVA_WERROR=ON >/dev/null
names=()
for dir in fuzz/*/; do
  [[ -f $dir/CMakeLists.txt ]] && names+=("$(basename "$dir")")
done
targets=("${names[@]/#/fuzz_}")
cmake --build "$build" -j"${NORVA_JOBS:-2}" --target "${targets[@]}"

# The fuzz targets never need a display; leaks of Qt's process-lifetime objects are not faults.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
status=0
for name in "${names[@]}"; do
  exe=$(find "$build/fuzz/$name" -maxdepth 1 -type f -name "fuzz_$name" -perm -u+x | head -n1)
  if [[ -z $exe ]]; then
    echo "fuzz_$name: not built" >&2
    status=1
    continue
  fi
  regressions=("$root/fuzz/$name/regressions/"*)
  if [[ -e ${regressions[0]} ]]; then
    echo "== fuzz_$name: replaying ${#regressions[@]} regression input(s)"
    "$exe" "${regressions[@]}" >"$build/fuzz_$name.replay.log" 2>&1 || {
      echo "fuzz_$name: a regression input fails again, see $build/fuzz_$name.replay.log" >&2
      status=1
    }
  fi
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  rm -f "$build/artifacts/$name/"*
  echo "== fuzz_$name: ${seconds} s"
  if ! "$exe" -max_total_time="$seconds" -entropic=0 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" \
    "$build/corpus/$name" "$root/fuzz/$name/corpus" >"$build/fuzz_$name.log" 2>&1; then
    mkdir -p "$root/fuzz/$name/regressions"
    cp "$build/artifacts/$name/"* "$root/fuzz/$name/regressions/" 2>/dev/null || true
    echo "fuzz_$name: FAILED, input kept in fuzz/$name/regressions/; see $build/fuzz_$name.log" >&2
    tail -n 40 "$build/fuzz_$name.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$build/fuzz_$name.log" | tr '\n' ' '
    echo
  fi
done
exit $status
