#!/usr/bin/env bash
# Builds pyrtool and converts a BMP into a tile pyramid.
#   ./run.sh                      make a sample image and convert it
#   ./run.sh IMAGE.bmp [OPTIONS]  convert IMAGE.bmp (options as for pyrtool convert)
#   ./run.sh gui                  build the window bmp2pyr and start it
#   ./run.sh package              build the Debian package and print its path
#   ./run.sh view [PYRAMID]       build the viewer pyrview and open PYRAMID (default:
#                                 the sample's pyramid, converted first when missing)
#   ./run.sh serve [PYRAMID...]   build pyrtool and serve PYRAMID to web browsers
#                                 (default: the sample's pyramid, converted first)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
. scripts/packages.sh

if [ "${1:-}" = gui ]; then
  # shellcheck disable=SC2086
  ensure_packages $BMP2PYR_BUILD_PACKAGES $BMP2PYR_APP_PACKAGES
  cmake -S . -B build-gui -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF \
    -DBMP2PYR_BENCH=OFF -DBMP2PYR_APP=ON >/dev/null
  cmake --build build-gui --target bmp2pyr
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh gui: no display (DISPLAY or WAYLAND_DISPLAY is not set)" >&2
    exit 1
  fi
  exec build-gui/app/bmp2pyr
fi
if [ "${1:-}" = package ]; then
  # shellcheck disable=SC2086
  ensure_packages $BMP2PYR_BUILD_PACKAGES $BMP2PYR_APP_PACKAGES $BMP2PYR_PACKAGE_PACKAGES
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF \
    -DBMP2PYR_BENCH=OFF -DBMP2PYR_APP=ON -DBMP2PYR_PACKAGE=ON >/dev/null
  cmake --build build-package
  rm -f build-package/bmp2pyr_*.deb
  (cd build-package && cpack -G DEB >/dev/null)
  ls "$root"/build-package/bmp2pyr_*.deb
  exit 0
fi
if [ "${1:-}" = view ]; then
  # shellcheck disable=SC2086
  ensure_packages $BMP2PYR_BUILD_PACKAGES $BMP2PYR_APP_PACKAGES
  cmake -S . -B build-gui -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF \
    -DBMP2PYR_BENCH=OFF -DBMP2PYR_APP=ON -DBMP2PYR_VIEWER=ON >/dev/null
  cmake --build build-gui --target pyrview pyrtool
  pyramid=${2:-}
  if [ -z "$pyramid" ]; then
    pyramid=out/sample
    if [ ! -f out/sample/1.pyr ]; then
      mkdir -p out/sample
      build-gui/cli/pyrtool sample out/sample/sample.bmp --width 2400 --height 1800
      build-gui/cli/pyrtool convert out/sample/sample.bmp --out out/sample
    fi
  fi
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "run.sh view: no display (DISPLAY or WAYLAND_DISPLAY is not set)" >&2
    exit 1
  fi
  exec build-gui/viewer/pyrview "$pyramid"
fi

# shellcheck disable=SC2086
ensure_packages $BMP2PYR_BUILD_PACKAGES

if [ "${1:-}" = serve ]; then
  shift
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF \
    -DBMP2PYR_BENCH=OFF -DBMP2PYR_APP=OFF >/dev/null
  cmake --build build-run --target pyrtool
  if [ $# -eq 0 ]; then
    if [ ! -f out/sample/1.pyr ]; then
      mkdir -p out/sample
      build-run/cli/pyrtool sample out/sample/sample.bmp --width 2400 --height 1800
      build-run/cli/pyrtool convert out/sample/sample.bmp --out out/sample
    fi
    set -- out/sample
  fi
  # Prints the URL of each pyramid; Ctrl-C stops it.
  exec build-run/cli/pyrtool serve "$@"
fi

# A build folder of its own: this one needs no test framework and no Qt.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF -DBMP2PYR_BENCH=OFF \
  -DBMP2PYR_APP=OFF >/dev/null
cmake --build build-run --target pyrtool
pyrtool=$root/build-run/cli/pyrtool

if [ $# -eq 0 ]; then
  mkdir -p out/sample
  "$pyrtool" sample out/sample/sample.bmp --width 2400 --height 1800
  set -- out/sample/sample.bmp --out out/sample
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
