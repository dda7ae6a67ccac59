#!/usr/bin/env bash
# Installs the Debian packages Norva needs to build, test and be looked at (run as root).
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-translations-l10n libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth xdotool imagemagick x11-utils fonts-liberation fonts-dejavu-core
  iproute2 procps ccache
  qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libudev-dev
  libmosquitto-dev mosquitto mosquitto-clients openssl
  wine64 g++-mingw-w64-x86-64
  qt6-httpserver-dev qt6-websockets-dev libqrencode-dev libjs-chart.js chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
