#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up, builds Norva with its tests and runs every test: the fuzz targets for a
# bounded time, the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# whole suite of the normal build (its summary, then the skipped tests with their reasons, close
# the output). A skipped test (exit code 77: a broker, Wine, root or a namespace missing here) is
# not a failure, but it is listed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [[ -f scripts/fuzz.sh ]]; then bash scripts/fuzz.sh; fi
if [[ -f scripts/sanitize.sh ]]; then bash scripts/sanitize.sh; fi
cd build
status=0
ctest --output-on-failure -j2 --timeout 600 || status=$?
skipped=$(grep -h '^norva-skipped: ' Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true)
if [[ -n $skipped ]]; then
  echo "== skipped here"
  echo "$skipped"
fi
exit "$status"
