#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The programs and the libraries that get installed name no folder of the source or build
# tree: a file planted at such a path would otherwise be loaded into the user's process. Both
# 8-bit and UTF-16 strings (Qt string literals) are searched, debugging information left out (a
# build with -g names its folders there; the package strips it).
set -uo pipefail
source_dir=$1
build_dir=$2
shift 2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "$@"; do
  objcopy --strip-debug "$file" "$work/stripped" || { echo "FAIL objcopy $file"; fail=1; continue; }
  for dir in "$source_dir" "$build_dir"; do
    found=$( { strings -a "$work/stripped"; strings -a -e l "$work/stripped"; } | grep -F -- "$dir" | sort -u)
    if [[ -n "$found" ]]; then
      echo "FAIL $file names $dir:"
      echo "$found" | sed 's/^/  /'
      fail=1
    fi
  done
  ((fail)) || echo "ok   $file"
done
exit $fail
