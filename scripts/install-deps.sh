#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Norva needs (run as root); apt-get runs only when one is missing.
#   install-deps.sh          to build, test, package and be looked at
#   install-deps.sh --demo   only what scripts/run.sh needs to build and show the program
set -euo pipefail
# Building the program and configuring its tests (CMake looks for GoogleTest), and the demo
# under Xvfb.
demo=(
  cmake g++ make pkg-config ccache
  qt6-base-dev qt6-translations-l10n libgl-dev
  qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
  libmosquitto-dev
  qt6-httpserver-dev qt6-websockets-dev libqrencode-dev libjs-chart.js
  libgtest-dev libgmock-dev
  xvfb xdotool imagemagick fonts-liberation fonts-dejavu-core
)
# The tests, benchmarks, fuzzing, the Wine bridge and the Debian package (built, checked with
# lintian, installed by tests/package).
rest=(
  libbenchmark-dev
  clang-14 libclang-rt-14-dev
  iproute2 procps binutils curl
  mosquitto mosquitto-clients openssl
  wine64 g++-mingw-w64-x86-64
  chromium
  dpkg-dev file lintian desktop-file-utils appstream devscripts debootstrap
)
packages=("${demo[@]}")
[[ "${1:-}" == --demo ]] || packages+=("${rest[@]}")
missing=()
for p in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Missing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
# A broker that speaks only MQTT 3.1.1, for the MQTT link's fall-back test: npm's Aedes, pinned
# (1.2.0 refuses an MQTT 5 CONNECT), in a folder of its own where the test looks for it. It needs
# node 20 or later: Debian's npm brings node 18, so node is taken as the machine has it.
aedes_dir=/opt/norva-test/aedes
if [[ "${1:-}" != --demo && ! -f $aedes_dir/node_modules/aedes/package.json ]]; then
  if command -v npm >/dev/null && command -v node >/dev/null; then
    mkdir -p "$aedes_dir"
    npm install --prefix "$aedes_dir" --no-audit --no-fund --loglevel=error aedes@1.2.0
  else
    echo "npm not found: the MQTT 3.1.1 fall-back test will skip (no Aedes)"
  fi
fi
