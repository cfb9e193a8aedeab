#!/usr/bin/env bash
# Makes docs/bmp2pyr-window.png: both windows after a real conversion of a
# sample image, drawn by Qt's offscreen platform (no display needed).
#   app/screenshot.sh [BUILD_DIR]     (default: build-gui, made by ./run.sh gui)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-gui}
cmake --build "$build" --target pyrtool bmp2pyr_screenshot
# A fixed, short path: it shows in the picture.
work=${TMPDIR:-/tmp}/bmp2pyr-demo
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/maps/city" "$work/tiles"
"$build/cli/pyrtool" sample "$work/maps/city/city.bmp" --width 1200 --height 900 >/dev/null
QT_QPA_PLATFORM=offscreen "$build/app/bmp2pyr_screenshot" docs/bmp2pyr-window.png \
  "$work/maps/city/city.bmp" "$work/tiles"
echo "docs/bmp2pyr-window.png"
