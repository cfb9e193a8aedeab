#!/bin/sh
# pyrtool extract as a user meets it: formats by extension, the level a file
# names, exit codes and messages, nothing left behind after a failure.
# (The pixels are checked by extract_tests.)
# Usage: pyrtool_extract_test.sh PATH_TO_PYRTOOL
. "$(dirname "$0")/cli_harness.sh"

expect 0 "$pyrtool" sample "$dir/city.bmp" --width 1000 --height 700
expect 0 "$pyrtool" convert "$dir/city.bmp" --out "$dir/pyr" --quiet

# The extension picks the format; a level file without --level names its level.
for pair in png:PNG jpg:JPEG jpeg:JPEG tif:TIFF TIFF:TIFF bmp:BMP; do
  ext=${pair%%:*}
  expect 0 "$pyrtool" extract "$dir/pyr" --level 2 --region 100,50,64,48 --out "$dir/r.$ext"
  grep -q "^$dir/r.$ext  64 x 48 from level 2$" "$dir/out" || fail "summary: $(cat "$dir/out")"
  magic=$(head -c 4 "$dir/r.$ext" | od -An -tx1 | tr -d ' \n')
  case "${pair#*:}:$magic" in
    PNG:89504e47 | JPEG:ffd8ff* | TIFF:49492a00 | TIFF:4d4d002a | BMP:424d*) ;;
    *) fail "$ext: starts with $magic" ;;
  esac
done
expect 0 "$pyrtool" extract "$dir/pyr/3.pyr" --out "$dir/whole3.png"
grep -q "  250 x 175 from level 3$" "$dir/out" || fail "level from the file name: $(cat "$dir/out")"
expect 0 "$pyrtool" extract "$dir/pyr" --tile 69 --out "$dir/t.jpg"
grep -q "tile 69 of level 1, 10 x 40," "$dir/out" || fail "--tile: $(cat "$dir/out")"

# Failures: exit 1, "pyrtool: FILE: message", no file and no temporary left.
before=$(ls -a "$dir")
expect 1 "$pyrtool" extract "$dir/pyr" --level 7 --out "$dir/x.png"
grep -q "^pyrtool: $dir/pyr: no level 7 (levels 1 to 3)$" "$dir/err" || fail "level 7: $(cat "$dir/err")"
expect 2 "$pyrtool" extract "$dir/pyr" --region 990,0,11,1 --out "$dir/x.png"
grep -q "^pyrtool: $dir/pyr/1.pyr: region 990,0,11,1 is not inside" "$dir/err" || fail "region: $(cat "$dir/err")"
cp -r "$dir/pyr" "$dir/bad"
head -c 30000 "$dir/pyr/1.pyr" >"$dir/bad/1.pyr"
expect 1 "$pyrtool" extract "$dir/bad" --out "$dir/x.tif"
grep -q "^pyrtool: $dir/bad/1.pyr: tile [0-9]*: end offset [0-9]* is past the end of the file" "$dir/err" ||
  fail "cut level: $(cat "$dir/err")"
expect 1 "$pyrtool" extract "$dir/bad" --tile 68 --out "$dir/x.jpg"
rm -r "$dir/bad"
[ "$(ls -a "$dir")" = "$before" ] || fail "a failed extract left files: $(ls -a "$dir")"

# --damaged fill writes what a cut level still has and names each tile it
# filled, once; the count in the summary agrees.
cp -r "$dir/pyr" "$dir/cut"
head -c 30000 "$dir/pyr/1.pyr" >"$dir/cut/1.pyr"
expect 0 "$pyrtool" extract "$dir/cut" --damaged fill --out "$dir/filled.png"
filled=$(sed -n 's/.*(\([0-9]*\) damaged tiles filled with black)$/\1/p' "$dir/out")
named=$(grep -c "^pyrtool: $dir/cut/1.pyr: tile [0-9]*: .*; filled with black$" "$dir/err")
[ -n "$filled" ] && [ "$filled" -gt 0 ] && [ "$filled" -lt 70 ] && [ "$named" = "$filled" ] &&
  [ "$(sort -u "$dir/err" | wc -l)" = "$named" ] || fail "--damaged fill: $(cat "$dir/out" "$dir/err")"
[ -s "$dir/filled.png" ] || fail "--damaged fill wrote no picture"

# Usage errors exit 2.
for args in "extract $dir/pyr" "extract $dir/pyr --out $dir/x.gif" \
            "extract $dir/pyr --region 1,2,3 --out $dir/x.png" "extract $dir/pyr --region 0,0,0,5 --out $dir/x.png" \
            "extract $dir/pyr --tile 1 --out $dir/x.png" "extract $dir/pyr --tile 1 --region 0,0,1,1 --out $dir/x.jpg" \
            "extract $dir/pyr --level 0 --out $dir/x.png" "extract $dir/pyr --damaged skip --out $dir/x.png" \
            "extract $dir/pyr --region 0,0,1001,1 --out $dir/x.png"; do
  # shellcheck disable=SC2086
  expect 2 "$pyrtool" $args
done
expect 0 "$pyrtool" extract --help

finish pyrtool-extract
