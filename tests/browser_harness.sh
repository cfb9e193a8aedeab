# Sourced by the browser checks after cli_harness.sh, with $name set to the
# check's name: $browser (Debian's Chromium), $web (tests/web, where npm ci
# put playwright-core) and $match (screenshot_match, the second argument),
# or exit 77 (skipped) when the browser or the scripts are missing; a
# picture 1000 x 700 in $dir/city.bmp converted in tiles of 64 into
# $dir/city (four levels, edge tiles padded, the last level cut into
# tiles); and shot PAGE_URL OUT.png: the page, drawn, 800 x 600.
match=$2
browser=$(command -v chromium || command -v chromium-browser) || {
  echo "$name: chromium is not installed; skipped"
  exit 77
}
# playwright-core waits until the page says every tile in view has come
# before it takes the screenshot.
web=$(cd "$(dirname "$0")/web" && pwd)
[ -d "$web/node_modules/playwright-core" ] && command -v node >/dev/null || {
  echo "$name: node or tests/web/node_modules (npm ci) missing; skipped"
  exit 77
}
expect 0 "$pyrtool" sample "$dir/city.bmp" --width 1000 --height 700
expect 0 "$pyrtool" convert "$dir/city.bmp" --out "$dir/city" --cell 64 --quiet

shot() {
  CHROMIUM=$browser timeout 120 node "$web/screenshot_page.mjs" "$1" "$2" 800 600 \
    >"$dir/browser.out" 2>&1
}
