#!/bin/sh
# bmp2pyr --help and --version answer without a display (and without Qt's
# offscreen stand-in for one), exit 0 and print.
# Usage: no_display_test.sh BMP2PYR
set -u
bmp2pyr=$1
fail=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

check() {  # check ARG EXPECTED-TEXT
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bmp2pyr" "$1" >"$out" 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: bmp2pyr $1 exited $status:"; cat "$out"; fail=1
  elif ! grep -q -- "$2" "$out"; then
    echo "FAIL: bmp2pyr $1 does not print '$2':"; cat "$out"; fail=1
  else
    echo "ok: bmp2pyr $1"
  fi
}

check --version '^bmp2pyr [0-9][0-9.]*$'
check --help '^Usage: bmp2pyr \[FILE\]'
check -h '--version'
exit $fail
