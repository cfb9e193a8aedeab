#!/usr/bin/env bash
# Makes docs/pyrtool-serve.png: the viewer page /view/{id} of pyrtool serve
# (OpenSeadragon on the IIIF tiles) in headless Chromium.
#   serve/screenshot.sh [BUILD_DIR]     (default: build-run, made by ./run.sh serve)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-run}
cmake --build "$build" --target pyrtool
work=$(mktemp -d "${TMPDIR:-/tmp}/serve-demo-XXXXXX")
server=""
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
"$build/cli/pyrtool" sample "$work/city.bmp" --width 3000 --height 2000 >/dev/null
"$build/cli/pyrtool" convert "$work/city.bmp" --out "$work/city" --quiet
"$build/cli/pyrtool" serve "$work/city" --port 0 >"$work/serve.out" &
server=$!
for _ in $(seq 100); do
  grep -q "^pyrtool serve: " "$work/serve.out" && break
  sleep 0.1
done
url=$(sed -n 's|^pyrtool serve: \(http://[0-9.:]*\)/ .*|\1|p' "$work/serve.out")
timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --kiosk --screen-info={900x600} --hide-scrollbars --window-size=900,600 \
  --virtual-time-budget=30000 --screenshot="$PWD/docs/pyrtool-serve.png" "$url/view/city" \
  >/dev/null 2>&1
echo "docs/pyrtool-serve.png"
