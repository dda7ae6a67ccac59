#!/usr/bin/env bash
# Sets everything up, builds Norva with its tests and runs every test: the fuzz targets for a
# bounded time, the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# whole suite of the normal build (its summary closes the output).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [[ -f scripts/fuzz.sh ]]; then bash scripts/fuzz.sh; fi
if [[ -f scripts/sanitize.sh ]]; then bash scripts/sanitize.sh; fi
cd build
ctest --output-on-failure -j2 --timeout 600
