#!/bin/sh
# The viewer pages of pyrtool serve in a real browser (headless Chromium):
# /view/{id} (OpenSeadragon on IIIF) and /map/{id} (Leaflet on XYZ) must
# show the source picture fitted to the window, and the server must have
# refused nothing the pages asked for.
# Usage: serve_browser_test.sh PATH_TO_PYRTOOL PATH_TO_SCREENSHOT_MATCH
. "$(dirname "$0")/cli_harness.sh"
name=pyrtool_serve_browser
. "$(dirname "$0")/browser_harness.sh"

server=""
stop_server() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  sleep 0.2
  [ -n "$server" ] && kill -9 "$server" 2>/dev/null
  server=""
}
trap 'stop_server; rm -rf "$dir"' EXIT
"$pyrtool" serve "$dir/city" --port 0 --log >"$dir/serve.out" 2>"$dir/serve.log" &
server=$!
tries=0
until grep -q "^pyrtool serve: " "$dir/serve.out" 2>/dev/null || [ $tries -gt 100 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
url=$(sed -n 's|^pyrtool serve: \(http://127.0.0.1:[0-9]*\)/ .*|\1|p' "$dir/serve.out")
[ -n "$url" ] || { fail "the server did not start: $(cat "$dir/serve.log")"; finish pyrtool_serve_browser; }

for page in view map; do
  : >"$dir/serve.log"
  shot "$url/$page/city" "$dir/$page.png"
  [ -s "$dir/$page.png" ] || { fail "$page: no screenshot: $(tail -5 "$dir/browser.out")"; continue; }
  "$match" "$dir/$page.png" "$dir/city.bmp" 0.95 >"$dir/match" 2>&1 ||
    fail "$page: $(cat "$dir/match")"
  echo "$page: $(cat "$dir/match")"
  grep -q "^GET /$page/city 200 " "$dir/serve.log" || fail "$page: the page was not asked for"
  grep -q "\.jpg 200 " "$dir/serve.log" || fail "$page: no tile was asked for"
  refused=$(grep -E "^[A-Z]+ [^ ]+ [45][0-9][0-9] " "$dir/serve.log")
  [ -z "$refused" ] || fail "$page: refused: $refused"
  [ -n "${KEEP_SCREENSHOTS:-}" ] && cp "$dir/$page.png" "$KEEP_SCREENSHOTS/$page.png"
done
stop_server
finish pyrtool_serve_browser
