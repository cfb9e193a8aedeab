#!/usr/bin/env bash
# Makes docs/pyrview.png: pyrview on a real pyramid, zoomed in with the tile
# grid and the overview, drawn by Qt's offscreen platform (no display needed).
#   viewer/screenshot.sh [BUILD_DIR]     (default: build-gui, made by ./run.sh view)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-gui}
cmake --build "$build" --target pyrtool pyrview_screenshot
# A fixed, short path: it shows in the title.
work=${TMPDIR:-/tmp}/pyrview-demo
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tiles"
"$build/cli/pyrtool" sample "$work/city.bmp" --width 3000 --height 2000 >/dev/null
"$build/cli/pyrtool" convert "$work/city.bmp" --out "$work/tiles" --quiet >/dev/null
QT_QPA_PLATFORM=offscreen "$build/viewer/pyrview_screenshot" docs/pyrview.png "$work/tiles"
echo "docs/pyrview.png"
