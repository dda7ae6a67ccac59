#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence tag on the first line of every source file the repository tracks (after the
# #! line of a script), where it is missing: C++ (.cpp, .h) with //, CMake and shell with #.
#   spdx-headers.sh           adds the missing tags
#   spdx-headers.sh --check   only lists the files without one (exit 1 if any)
set -euo pipefail
cd "$(dirname "$0")/.."
tag="SPDX-License-Identifier: GPL-3.0-or-later"
check=0
[[ ${1:-} == --check ]] && check=1
missing=0
while IFS= read -r -d '' file; do
  [[ -f $file && ! -L $file ]] || continue
  [[ $(head -n 3 "$file") == *"$tag"* ]] && continue
  missing=$((missing + 1))
  if ((check)); then
    echo "$file"
    continue
  fi
  case $file in
    *.cpp | *.h) line="// $tag" ;;
    *) line="# $tag" ;;
  esac
  tmp=$(mktemp "$file.XXXXXX")
  if [[ $(head -c 2 "$file") == '#!' ]]; then
    { head -n 1 "$file"; echo "$line"; tail -n +2 "$file"; } >"$tmp"
  else
    { echo "$line"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
done < <(git ls-files -z -- '*.cpp' '*.h' '*.cmake' '*CMakeLists.txt' '*.sh' .ci/run)
if ((check)); then
  ((missing == 0)) || { echo "$missing files lack « $tag »"; exit 1; }
else
  echo "tagged $missing files"
fi
