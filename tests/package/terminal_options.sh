#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `norva --help` and `norva --version` answer on the terminal and end, with no display at all:
# a program that tried to open its window here would fail.
set -uo pipefail
norva=$1
version=$2
fail=0
check() {  # <name> <expected status> <expected first line> <args...>
  local name=$1 status=$2 first=$3
  shift 3
  local out err rc
  err=$(mktemp)
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$norva" "$@" 2>"$err")
  rc=$?
  if [[ $rc != "$status" ]]; then
    echo "FAIL $name: status $rc, expected $status; stderr: $(cat "$err")"
    fail=1
  elif [[ "$(head -n1 <<<"$out")" != "$first" ]]; then
    echo "FAIL $name: first line «$(head -n1 <<<"$out")», expected «$first»"
    fail=1
  elif [[ -s "$err" ]]; then
    echo "FAIL $name: wrote on stderr: $(cat "$err")"
    fail=1
  else
    echo "ok   $name"
  fi
  rm -f "$err"
}
check "--version" 0 "norva $version" --version
check "--help" 0 "Utilisation : norva [OPTION]" --help
check "-h" 0 "Utilisation : norva [OPTION]" -h
check "--version after another argument" 0 "norva $version" -style fusion --version
# The help names both options and the manual page.
help=$(env -u DISPLAY "$norva" --help)
for text in "--version  affiche la version et quitte" "-h, --help" "man norva"; do
  grep -qF -- "$text" <<<"$help" || { echo "FAIL --help lacks «$text»"; fail=1; }
done
# After "--", nothing is an option of the terminal: the program would start its window, which
# fails here for want of a display.
(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$norva" -- --version >/dev/null 2>&1) 2>/dev/null
[[ $? != 0 ]] || { echo "FAIL -- --version answered instead of starting"; fail=1; }
exit $fail
