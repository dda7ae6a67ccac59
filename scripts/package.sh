#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package norva_<version>_<arch>.deb in the current folder, from build/ (configured
# as scripts/build.sh does it when it is not yet): builds what gets installed, then CPack.
#   sudo apt install ./norva_1.1.0.0_amd64.deb     installs it;  sudo apt remove norva  removes it
set -euo pipefail
out=$PWD
cd "$(dirname "$0")/.."
# Reproducible: every time stamp the package holds (its archives, the class page's embedded
# files) is the last commit's, unless the caller sets one.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=$(stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DNORVA_WERROR=ON >/dev/null
fi
# The package installs into /usr/lib/<multiarch>/norva: a tree configured before that was the
# default keeps lib/ otherwise.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if ! grep -qx "CMAKE_INSTALL_LIBDIR:PATH=lib/$multiarch" build/CMakeCache.txt; then
  cmake -S . -B build -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" >/dev/null
fi
targets=(norva norva_plot norva-reg norva-sim norva_packaging_files)
# The Wine bridge is built when mingw-w64 is installed: tools/pont then found the cross compiler
# (a cache entry, read from the file: no listing piped into an early-quitting grep under pipefail).
if grep -q '^NORVA_MINGW_CXX:FILEPATH=/' build/CMakeCache.txt; then targets+=(norva_pont); fi
# The embedded resources are made again with this time stamp (rcc takes SOURCE_DATE_EPOCH), even
# where a build without it made them before; unchanged, they compile from ccache.
find build -path '*/.rcc/*' -name 'qrc_*.cpp' -delete
cmake --build build -j"$(nproc)" --target "${targets[@]}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd build && cpack -G DEB -B "$tmp" >/dev/null)
made=("$tmp"/norva_*.deb)
deb=$(basename "${made[0]}")
# CPack stamps the archives and their files with the time of the build: dpkg-deb builds the same
# tree again with the one time stamp, owner root and its sorted file order.
dpkg-deb -R "${made[0]}" "$tmp/tree"
find "$tmp/tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$tmp/tree" "$out/$deb" >/dev/null
echo "$out/$deb"
