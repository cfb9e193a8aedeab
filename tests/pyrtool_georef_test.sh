#!/bin/sh
# Georeferencing as a GIS user meets it in pyrtool: a BMP with a world file
# and a .prj beside it is probed, converted, shown by info, cut out by
# extract with a world file or GeoTIFF tags, and a conversion without the
# world file takes the stale georef.json away. With GDAL installed (and
# "gdal" as the second argument) gdalinfo reads the extracted GeoTIFF back;
# without it that run is skipped (77).
# Usage: pyrtool_georef_test.sh PATH_TO_PYRTOOL [gdal]
. "$(dirname "$0")/cli_harness.sh"
if [ "${2:-}" = gdal ] && ! command -v gdalinfo >/dev/null 2>&1; then
  echo "gdalinfo not installed: skipped"
  exit 77
fi

# 1 / 1024 degree pixels from 14 E, 46 N: every coordinate below is exact
# in binary, so the texts can be compared as they are.
expect 0 "$pyrtool" sample "$dir/city.bmp" --width 1000 --height 700
printf '0.0009765625\n0\n0\n-0.0009765625\n14.00048828125\n45.99951171875\n' >"$dir/city.bpw"
# An ESRI .prj, which PROJ identifies as EPSG:4326.
printf 'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]' >"$dir/city.prj"

expect 0 "$pyrtool" probe "$dir/city.bmp"
grep -q "^georeference     world file, $dir/city.bpw$" "$dir/out" || fail "probe origin: $(cat "$dir/out")"
grep -q "^system           EPSG:4326 WGS 84$" "$dir/out" || fail "probe system: $(cat "$dir/out")"
grep -q "^transform        x = 14 + 0.0009765625 col + 0 row$" "$dir/out" ||
  fail "probe transform: $(cat "$dir/out")"

expect 0 "$pyrtool" convert "$dir/city.bmp" --out "$dir/pyr" --quiet
[ -f "$dir/pyr/georef.json" ] || fail "no georef.json"
expect 0 "$pyrtool" info "$dir/pyr"
grep -q "^  3.pyr          x = 14 + 0.00390625 col + 0 row; y = 46 + 0 col + -0.00390625 row$" \
  "$dir/out" || fail "info level 3: $(cat "$dir/out")"
expect 0 "$pyrtool" info --json "$dir/pyr"
grep -q '"georef": {' "$dir/out" || fail "info --json: $(cat "$dir/out")"

# Level 2's rectangle at (100, 50) is level 1's at (200, 100): its top-left
# pixel centre lies a level-2 pixel's half in from there.
expect 0 "$pyrtool" extract "$dir/pyr" --level 2 --region 100,50,64,48 --out "$dir/r.png"
grep -q "^$dir/r.pgw$" "$dir/out" || fail "extract names no world file: $(cat "$dir/out")"
want=$(printf '0.001953125\n0\n0\n-0.001953125\n14.1962890625\n45.9013671875')
[ "$(cat "$dir/r.pgw")" = "$want" ] || fail "r.pgw: $(cat "$dir/r.pgw")"
expect 0 "$pyrtool" extract "$dir/pyr" --level 2 --region 100,50,64,48 --out "$dir/r.tif"
[ ! -e "$dir/r.tfw" ] || fail "a TIFF got a world file besides its tags"
expect 0 "$pyrtool" probe "$dir/r.tif"
grep -q "^georeference     GeoTIFF keys" "$dir/out" || fail "r.tif keys: $(cat "$dir/out")"
grep -q "^transform        x = 14.1953125 + 0.001953125 col + 0 row$" "$dir/out" ||
  fail "r.tif transform: $(cat "$dir/out")"

if [ "${2:-}" = gdal ]; then
  gdalinfo "$dir/r.tif" >"$dir/gdal" 2>&1 || fail "gdalinfo: $(cat "$dir/gdal")"
  grep -q "^Origin = (14.195312500000000,45.902343750000000)" "$dir/gdal" ||
    fail "gdalinfo origin: $(cat "$dir/gdal")"
  grep -q "^Pixel Size = (0.001953125000000,-0.001953125000000)" "$dir/gdal" ||
    fail "gdalinfo pixel size: $(cat "$dir/gdal")"
  finish pyrtool_georef_gdal
  exit 0
fi

# The world file gone, the next conversion leaves no georef.json, and says
# nothing about it.
rm "$dir/city.bpw"
expect 0 "$pyrtool" convert "$dir/city.bmp" --out "$dir/pyr" --quiet
[ ! -e "$dir/pyr/georef.json" ] || fail "stale georef.json kept"
# A damaged world file converts with a warning.
printf '1\n0\n0\n' >"$dir/city.bpw"
expect 0 "$pyrtool" convert "$dir/city.bmp" --out "$dir/pyr" --quiet
grep -q "^pyrtool: warning: $dir/city.bpw: not used: holds 3 numbers" "$dir/err" ||
  fail "damaged world file: $(cat "$dir/err")"
[ ! -e "$dir/pyr/georef.json" ] || fail "georef.json from a damaged world file"

# PROJ (and the twenty-odd libraries it needs) is loaded only for a map:
# not to start, not for a TIFF without GeoTIFF tags, and once a TIFF has
# them, it is.
loads_proj() {
  LD_DEBUG=files "$@" >"$dir/out" 2>"$dir/loads" || fail "$*: $(tail -3 "$dir/loads")"
  grep -q 'file=libproj\.so' "$dir/loads"
}
expect 0 "$pyrtool" extract "$dir/pyr" --level 1 --region 0,0,64,48 --out "$dir/plain.tif"
loads_proj "$pyrtool" probe "$dir/plain.tif" && fail "probe of a TIFF without GeoTIFF tags loads PROJ"
loads_proj "$pyrtool" convert "$dir/city.bmp" --out "$dir/pyr" --quiet --overwrite &&
  fail "a conversion without georeferencing loads PROJ"
loads_proj "$pyrtool" probe "$dir/r.tif" || fail "probe of a GeoTIFF loads no PROJ"
grep -q "^system           EPSG:4326 WGS 84$" "$dir/out" || fail "r.tif system: $(cat "$dir/out")"
finish pyrtool_georef_cli
