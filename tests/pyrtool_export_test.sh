#!/bin/sh
# pyrtool export as a user meets it: the PMTiles archive read back by the
# pmtiles package under Node (every stored tile's bytes as stored, the
# header's fields), refusals, and an export killed half way leaving the
# earlier export whole. (Pixels of derived tiles are checked by
# export_tests.)
# Usage: pyrtool_export_test.sh PATH_TO_PYRTOOL
. "$(dirname "$0")/cli_harness.sh"
web=$(cd "$(dirname "$0")/web" && pwd)
if [ ! -d "$web/node_modules/pmtiles" ]; then
  (cd "$web" && npm ci --no-audit --no-fund >/dev/null 2>&1) || { echo "npm ci failed in $web" >&2; exit 1; }
fi

# Cells of 16 give a few thousand tiles: leaf directories.
expect 0 "$pyrtool" sample "$dir/city.bmp" --width 1000 --height 700
expect 0 "$pyrtool" convert "$dir/city.bmp" --out "$dir/pyr" --cell 16 --quiet
expect 0 "$pyrtool" export "$dir/pyr" --format pmtiles --out "$dir/site/city.pmtiles"
grep -q "^$dir/site/city.pmtiles  [0-9]* tiles" "$dir/out" || fail "summary: $(cat "$dir/out")"
expect 0 node "$web/pmtiles_dump.mjs" "$dir/site/city.pmtiles" "$dir/dump"
grep -q "^not JPEG" "$dir/out" && fail "$(cat "$dir/out")"
[ -s "$dir/dump/missing.txt" ] && fail "tiles the archive lacks: $(head -c 300 "$dir/dump/missing.txt")"
field() { sed -n "s/^ *\"$1\": \\(.*\\),\\{0,1\\}\$/\\1/p" "$dir/dump/$2" | tr -d ','; }
# 1000 x 700 in tiles of 16: 63 columns, zoom 6; 5 levels, the last one
# tile of 62 x 43 at zoom 2.
[ "$(field tileType header.json)" = 3 ] || fail "tile type $(field tileType header.json)"
[ "$(field minZoom header.json)" = 2 ] && [ "$(field maxZoom header.json)" = 6 ] ||
  fail "zooms $(field minZoom header.json) to $(field maxZoom header.json)"
[ "$(field leafDirectoryLength header.json)" != 0 ] || fail "no leaf directories"
[ "$(field minLon header.json)" = -180 ] && [ "$(field maxLat header.json)" = 85.0511288 ] ||
  fail "bounds: $(cat "$dir/dump/header.json")"
# The image spans 1000 of the 64 * 16 pixels of zoom 6: 1000/1024 of 360 degrees.
[ "$(field maxLon header.json)" = 171.5625 ] || fail "max lon $(field maxLon header.json)"
[ "$(field tile_size metadata.json)" = 16 ] && [ "$(field image_width metadata.json)" = 1000 ] &&
  [ "$(field image_height metadata.json)" = 700 ] && [ "$(field level1_zoom metadata.json)" = 6 ] &&
  [ "$(field levels metadata.json)" = 5 ] || fail "metadata: $(cat "$dir/dump/metadata.json")"

# Every tile a level stores whole, of the common edge, is its payload byte
# for byte: level N at zoom 7 - N, tile (x, y) at index y * columns + x.
"$pyrtool" info "$dir/pyr" >"$dir/info"
checked=0
for level in 1 2 3 4; do
  line=$(grep "^$level.pyr " "$dir/info")
  width=$(echo "$line" | sed 's/^[^ ]* *\([0-9]*\) x \([0-9]*\) .*/\1/')
  height=$(echo "$line" | sed 's/^[^ ]* *\([0-9]*\) x \([0-9]*\) .*/\2/')
  columns=$(echo "$line" | sed 's/.*  \([0-9]*\) x [0-9]* = .*/\1/')
  echo "$line" | grep -q "tiles of 16 " || { fail "level $level: $line"; continue; }
  z=$((7 - level))
  y=0
  while [ $(((y + 1) * 16)) -le "$height" ]; do
    x=0
    while [ $(((x + 1) * 16)) -le "$width" ]; do
      "$pyrtool" extract "$dir/pyr" --level "$level" --tile $((y * columns + x)) \
        --out "$dir/t.jpg" >/dev/null 2>&1 || fail "extract level $level tile $x,$y"
      cmp -s "$dir/t.jpg" "$dir/dump/$z/$x/$y.jpg" || fail "zoom $z tile $x/$y differs from level $level's"
      checked=$((checked + 1))
      x=$((x + 7))  # a sample of columns and rows keeps this quick
    done
    y=$((y + 5))
  done
done
[ "$checked" -gt 100 ] || fail "only $checked stored tiles compared"
# Refusals: IIIF without an absolute base URL, a --name with a path, a
# background that is no colour, a folder the user filled; nothing written.
mkdir "$dir/mine" && echo keep >"$dir/mine/notes.txt"
before=$(ls -a "$dir")
expect 2 "$pyrtool" export "$dir/pyr" --format iiif --out "$dir/iiif"
expect 1 "$pyrtool" export "$dir/pyr" --format iiif --out "$dir/iiif" --base-url /iiif/city
grep -q "absolute" "$dir/err" || fail "relative base URL: $(cat "$dir/err")"
expect 1 "$pyrtool" export "$dir/pyr" --format dzi --out "$dir/dzi" --name ../escape
grep -q "^pyrtool: --name: ../escape is no file name" "$dir/err" || fail "--name: $(cat "$dir/err")"
expect 2 "$pyrtool" export "$dir/pyr" --format dzi --out "$dir/dzi" --background blue
grep -q "not a colour RRGGBB" "$dir/err" || fail "--background: $(cat "$dir/err")"
expect 1 "$pyrtool" export "$dir/pyr" --format dzi --out "$dir/mine"
grep -q "^pyrtool: $dir/mine: is not an export's folder" "$dir/err" || fail "filled folder: $(cat "$dir/err")"
[ "$(ls -a "$dir")" = "$before" ] || fail "a refused export left files: $(ls -a "$dir")"
[ "$(ls -A "$dir/mine")" = notes.txt ] || fail "the user's folder changed"

# Killed half way: the earlier export is still whole; the next export
# clears what the killed one left.
for format in dzi pmtiles; do
  case $format in
    dzi) target="$dir/deep" ;;
    pmtiles) target="$dir/arch/city.pmtiles" ;;
  esac
  expect 0 "$pyrtool" export "$dir/pyr" --format $format --out "$target" --quality 90
  cp -r "$target" "$dir/before"
  # It stops itself once 50 tiles are written; killed there.
  BMP2PYR_STOP_AFTER_TILES=50 "$pyrtool" export "$dir/pyr" --format $format --out "$target" \
    --quality 20 >/dev/null 2>&1 &
  pid=$!
  i=0
  # The state after the command's name in /proc/PID/stat: T when stopped.
  while [ $i -lt 1000 ] && [ "$(sed 's/.*) \(.\).*/\1/' /proc/$pid/stat 2>/dev/null)" != T ]; do
    sleep 0.01
    i=$((i + 1))
  done
  kill -9 $pid 2>/dev/null
  wait $pid 2>/dev/null
  [ -n "$(find "$(dirname "$target")" -maxdepth 1 -name ".$(basename "$target")*")" ] ||
    fail "$format: the export ended before it was killed"
  diff -r "$dir/before" "$target" >/dev/null || fail "$format: a killed export changed the earlier one"
  expect 0 "$pyrtool" export "$dir/pyr" --format $format --out "$target" --quality 20
  left=$(find "$(dirname "$target")" -maxdepth 1 -name ".$(basename "$target")*")
  [ -z "$left" ] || fail "$format: left behind: $left"
  diff -r "$dir/before" "$target" >/dev/null && fail "$format: the new export did not replace the old"
  rm -rf "$dir/before"
done

finish pyrtool_export_cli
