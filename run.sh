#!/usr/bin/env bash
# Builds pyrtool and converts a BMP into a tile pyramid.
#   ./run.sh                      make a sample image and convert it
#   ./run.sh IMAGE.bmp [OPTIONS]  convert IMAGE.bmp (options as for pyrtool convert)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
. scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BMP2PYR_BUILD_PACKAGES

# A build folder of its own: this one needs no test framework.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF -DBMP2PYR_BENCH=OFF >/dev/null
cmake --build build-run --target pyrtool
pyrtool=$root/build-run/cli/pyrtool

if [ $# -eq 0 ]; then
  mkdir -p out/sample
  "$pyrtool" sample out/sample/sample.bmp --width 2400 --height 1800
  set -- out/sample/sample.bmp
fi
image=$1
shift

summary=$("$pyrtool" convert "$image" "$@")
echo "$summary"
echo
# Every level file the conversion reported, checked.
echo "$summary" | sed -n 's/^\(.*\.pyr\)  [0-9].*/\1/p' | while read -r level; do
  "$pyrtool" info --brief "$level"
  echo
done
