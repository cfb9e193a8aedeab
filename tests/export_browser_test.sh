#!/bin/sh
# The pages `pyrtool export --with-viewer` writes, in a real browser
# (headless Chromium) from a static file server: the PMTiles archive through
# Leaflet and the pmtiles reader, the Deep Zoom and IIIF folders through
# OpenSeadragon. Each must show the source picture fitted to the window,
# and the server must have refused nothing the page asked for.
# Usage: export_browser_test.sh PATH_TO_PYRTOOL PATH_TO_SCREENSHOT_MATCH
. "$(dirname "$0")/cli_harness.sh"
name=pyrtool_export_browser
. "$(dirname "$0")/browser_harness.sh"

server=""
stop_server() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  server=""
}
trap 'stop_server; rm -rf "$dir"' EXIT
mkdir "$dir/site"
node "$web/static_server.mjs" "$dir/site" >"$dir/server.out" 2>>"$dir/server.log" &
server=$!
tries=0
until [ -s "$dir/server.out" ] || [ $tries -gt 100 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
url=$(head -1 "$dir/server.out")
[ -n "$url" ] || { fail "the server did not start: $(cat "$dir/server.log")"; finish pyrtool_export_browser; }

expect 0 "$pyrtool" export "$dir/city" --format pmtiles --out "$dir/site/pmtiles/city.pmtiles" \
  --with-viewer --quiet
expect 0 "$pyrtool" export "$dir/city" --format dzi --out "$dir/site/dzi" --with-viewer --quiet
expect 0 "$pyrtool" export "$dir/city" --format iiif --out "$dir/site/iiif" \
  --base-url "${url}iiif" --with-viewer --quiet

for form in pmtiles dzi iiif; do
  [ -s "$dir/site/$form/index.html" ] || { fail "$form: no index.html"; continue; }
  : >"$dir/server.log"
  shot "$url$form/" "$dir/$form.png"
  [ -s "$dir/$form.png" ] || { fail "$form: no screenshot: $(tail -5 "$dir/browser.out")"; continue; }
  "$match" "$dir/$form.png" "$dir/city.bmp" 0.95 >"$dir/match" 2>&1 || fail "$form: $(cat "$dir/match")"
  echo "$form: $(cat "$dir/match")"
  grep -q "^GET /$form/ 200" "$dir/server.log" || fail "$form: the page was not asked for"
  refused=$(grep -E " [45][0-9][0-9]\$" "$dir/server.log")
  [ -z "$refused" ] || fail "$form: refused: $refused"
  [ -n "${KEEP_SCREENSHOTS:-}" ] && cp "$dir/$form.png" "$KEEP_SCREENSHOTS/$form.png"
  # The PMTiles page reads the archive in ranges, never whole.
  if [ $form = pmtiles ]; then
    grep -q "^GET /pmtiles/city.pmtiles 206" "$dir/server.log" ||
      fail "pmtiles: no range request: $(head -5 "$dir/server.log")"
    grep -q "^GET /pmtiles/city.pmtiles 200" "$dir/server.log" &&
      fail "pmtiles: the archive was read whole"
  fi
done
stop_server
finish pyrtool_export_browser
