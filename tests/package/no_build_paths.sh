#!/usr/bin/env bash
# The programs and the plot library that get installed name no folder of the source or build
# tree: a file planted at such a path would otherwise be loaded into the user's process. Both
# 8-bit and UTF-16 strings (Qt string literals) are searched.
set -uo pipefail
source_dir=$1
build_dir=$2
shift 2
fail=0
for file in "$@"; do
  for dir in "$source_dir" "$build_dir"; do
    found=$( { strings -a "$file"; strings -a -e l "$file"; } | grep -F -- "$dir" | sort -u)
    if [[ -n "$found" ]]; then
      echo "FAIL $file names $dir:"
      echo "$found" | sed 's/^/  /'
      fail=1
    fi
  done
  ((fail)) || echo "ok   $file"
done
exit $fail
