#!/usr/bin/env bash
# Configures and builds Norva in build/ (extra arguments go to cmake's configure step).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVA_WERROR=ON "$@" >/dev/null
cmake --build build -j"$(nproc)"
