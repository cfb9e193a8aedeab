#!/bin/sh
# pyrtool as a user meets it: sample, convert, info; exit codes and messages.
# Usage: pyrtool_test.sh PATH_TO_PYRTOOL
. "$(dirname "$0")/cli_harness.sh"

# A relative source path works, and the pyramid goes into a folder named
# after the source, beside it.
mkdir "$dir/work"
expect 0 sh -c "cd '$dir/work' && '$pyrtool' sample city.bmp --width 1000 --height 700"
expect 0 sh -c "cd '$dir/work' && '$pyrtool' convert city.bmp"
[ "$(wc -l <"$dir/out")" = 3 ] || fail "convert: expected one line per level: $(cat "$dir/out")"
grep -q "^$dir/work/city/2.pyr  500 x 350  20 tiles of 110 " "$dir/out" || fail "convert summary: $(cat "$dir/out")"
[ "$(ls "$dir/work" | tr '\n' ' ')" = "city city.bmp " ] || fail "convert wrote beside the source: $(ls "$dir/work")"
grep -q "^$dir/work/city/3.pyr  250 x 175  1 tile of 250 " "$dir/out" || fail "convert summary, one tile: $(cat "$dir/out")"
[ -s "$dir/err" ] && fail "convert wrote to stderr without a terminal: $(cat "$dir/err")"
for level in 1 2 3; do
  expect 0 "$pyrtool" info "$dir/work/city/$level.pyr"
  grep -q '^valid$' "$dir/out" || fail "info $level.pyr: no verdict"
done
expect 0 "$pyrtool" info --json "$dir/work/city/3.pyr"
grep -q '"dataStart": 26' "$dir/out" || fail "info --json: $(cat "$dir/out")"
grep -q '"valid": true' "$dir/out" || fail "info --json verdict"

# Options: another folder (created), grey, quality, 8-bit with its colour table.
expect 0 "$pyrtool" sample "$dir/p8.bmp" --width 300 --height 200 --bits 8
expect 0 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/new/folder/" --cell 50 --quality 90 --gray --quiet
[ -f "$dir/new/folder/1.pyr" ] && [ -f "$dir/new/folder/colorTable.txt" ] || fail "--out: $(ls -R "$dir/new")"
[ -s "$dir/out" ] || [ -s "$dir/err" ] && fail "--quiet printed: $(cat "$dir/out" "$dir/err")"
expect 0 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/lzw" --compression lzw --allow-empty-tiles
grep -q 'no pixel data' "$dir/out" || fail "lzw: no note"
# Kinds that store no pixels are a usage error without the flag.
for kind in lzw rle; do
  expect 2 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/no-$kind" --compression $kind
  grep -q "\"$kind\" stores no pixels, only empty tiles; --allow-empty-tiles" "$dir/err" ||
    fail "--compression $kind without --allow-empty-tiles: $(cat "$dir/err")"
  [ -e "$dir/no-$kind" ] && fail "--compression $kind refused, yet its folder was made"
done

# info on a folder checks the pyramid as a whole: one line a level, then the
# verdict and, for a damaged one, what is wrong. Each case: a name, how its
# folder is made from the pyramids above, the exit status, a line of the output.
info_folder() {
  rm -rf "$dir/case"
  cp -r "$2" "$dir/case"
  sh -c "cd '$dir/case' && $3" || fail "info $1: setup"
  expect "$4" "$pyrtool" info "$dir/case"
  grep -qxF "$5" "$dir/out" || fail "info $1: no line '$5': $(cat "$dir/out")"
}
info_folder whole "$dir/work/city" ":" 0 "valid: 3 levels"
info_folder whole-8-bit "$dir/new/folder" ":" 0 "valid: 2 levels"
info_folder level-line "$dir/work/city" ":" 0 "2.pyr            500 x 350  5 x 4 = 20 tiles of 110  jpeg  24-bit  valid"
info_folder lzw "$dir/lzw" ":" 0 "valid, no pixel data: 1 level"
info_folder mixed "$dir/work/city" "cp '$dir/new/folder/2.pyr' 2.pyr" 1 \
  "  2.pyr is 150 x 100 where the pyramid of 1.pyr has 500 x 350 (each level half the one before)"
info_folder mixed-mode "$dir/work/city" "cp '$dir/new/folder/2.pyr' 2.pyr" 1 "  2.pyr is 8-bit palette where 1.pyr is 24-bit"
info_folder past-the-end "$dir/new/folder" "cp '$dir/work/city/3.pyr' 3.pyr" 1 \
  "  3.pyr is past the pyramid of 1.pyr, which ends at level 2 (its first one-tile level)"
info_folder truncated "$dir/work/city" "head -c 500 '$dir/work/city/2.pyr' >2.pyr" 1 \
  "2.pyr            500 x 350  5 x 4 = 20 tiles of 110  jpeg  24-bit  INVALID"
info_folder no-colour-table "$dir/new/folder" "rm colorTable.txt" 1 "  colorTable.txt is missing (the levels are 8-bit palette)"
info_folder cut-colour-table "$dir/new/folder" "head -c 100 '$dir/new/folder/colorTable.txt' >colorTable.txt" 1 \
  "  colorTable.txt (100 bytes) is not a colour table of 32 lines of 8 entries"
info_folder gap "$dir/work/city" "rm 2.pyr" 1 "  level 2 is missing (no 2.pyr)"
info_folder no-level-1 "$dir/work/city" "rm 1.pyr" 1 "  level 1 is missing (no 1.pyr)"
info_folder not-a-level "$dir/work/city" "echo junk >3.pyr" 1 "  3.pyr: not a tile pyramid level file (no \"PYR03\" header)"
expect 0 "$pyrtool" info --json "$dir/work/city"
grep -q '"valid": true' "$dir/out" && grep -q '"level": 3,' "$dir/out" && ! grep -q '"tiles"' "$dir/out" ||
  fail "info --json on a folder: $(cat "$dir/out")"
expect 1 "$pyrtool" info "$dir/empty-folder-that-is-missing"
# A path that is not UTF-8 is written with U+FFFD in its place, not refused.
cp -r "$dir/work/city" "$dir/work/$(printf 'ci\377ty')"
expect 0 "$pyrtool" info --json "$dir/work/$(printf 'ci\377ty')"
grep -q "ci$(printf '\357\277\275')ty" "$dir/out" && grep -q '"valid": true' "$dir/out" ||
  fail "info --json of a path not UTF-8: $(head -3 "$dir/out")"
# The tiles are listed only when asked for, for a folder and a level file alike.
expect 0 "$pyrtool" info "$dir/work/city/1.pyr"
grep -q '^  tile ' "$dir/out" && fail "info lists tiles without --tiles"
for path in "$dir/work/city/1.pyr" "$dir/work/city"; do
  expect 0 "$pyrtool" info --tiles "$path"
  [ "$(grep -c '^  tile ' "$dir/out")" -ge 70 ] || fail "info --tiles $path: $(head "$dir/out")"
done
grep -qx '  tile 69 *offset [0-9]* *size [0-9]*' "$dir/out" || fail "info --tiles: $(grep 'tile 69' "$dir/out")"

# info names the source a folder's pyramid was made from, as it was then; a
# folder made before sources were recorded names none.
expect 0 "$pyrtool" sample "$dir/dated.bmp" --width 60 --height 40
touch -d '2001-02-03 04:05:06 UTC' "$dir/dated.bmp"
expect 0 "$pyrtool" convert "$dir/dated.bmp" --quiet
dated_bytes=$(wc -c <"$dir/dated.bmp")
info_folder source "$dir/dated" ":" 0 "source: $dir/dated.bmp, $dated_bytes bytes, modified 2001-02-03T04:05:06Z"
expect 0 "$pyrtool" info --json "$dir/dated"
for line in '  "source": {' "    \"path\": \"$dir/dated.bmp\"," "    \"size\": $dated_bytes," \
            '    "modified": "2001-02-03T04:05:06Z",' '    "mtimeNs": 981173106000000000'; do
  grep -qxF "$line" "$dir/out" || fail "info --json: no line '$line': $(head -12 "$dir/out")"
done
info_folder no-record "$dir/dated" "rm bmp2pyr-source.txt" 0 "valid: 1 level"
grep -q '^source' "$dir/out" && fail "info named a source without a record: $(cat "$dir/out")"

# The number of encoding threads changes no byte of the output.
expect 0 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/jobs1" --cell 30 --jobs 1
expect 0 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/jobs5" --cell 30 --jobs 5
diff -r "$dir/jobs1" "$dir/jobs5" >/dev/null || fail "--jobs 5 wrote other bytes than --jobs 1"

# Averaged levels: level 1 is the same, the levels below are other pixels,
# and the threads change no byte here either.
expect 0 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/avg1" --cell 30 --jobs 1 --resample average
expect 0 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/avg5" --cell 30 --jobs 5 --resample average
diff -r "$dir/avg1" "$dir/avg5" >/dev/null || fail "--resample average: --jobs 5 wrote other bytes"
cmp -s "$dir/avg1/1.pyr" "$dir/jobs1/1.pyr" || fail "--resample average changed level 1"
cmp -s "$dir/avg1/2.pyr" "$dir/jobs1/2.pyr" && fail "--resample average left level 2 as nearest made it"
cmp -s "$dir/avg1/colorTable.txt" "$dir/jobs1/colorTable.txt" || fail "--resample average changed the colour table"

# Sources side by side each get their own folder; every conversion records
# its source there. A folder recorded for another source is refused, and
# left as it was, unless --overwrite; a folder without a record is replaced.
mkdir "$dir/scans"
expect 0 "$pyrtool" sample "$dir/scans/map8.bmp" --width 90 --height 60 --bits 8
expect 0 "$pyrtool" sample "$dir/scans/alpha.bmp" --width 80 --height 50
for source in map8 alpha; do
  expect 0 "$pyrtool" convert "$dir/scans/$source.bmp" --cell 20 --quiet
  grep -qx "path $dir/scans/$source.bmp" "$dir/scans/$source/bmp2pyr-source.txt" ||
    fail "the record of $source: $(cat "$dir/scans/$source/bmp2pyr-source.txt")"
done
[ "$(ls "$dir/scans" | tr '\n' ' ')" = "alpha alpha.bmp map8 map8.bmp " ] ||
  fail "two sources, default folders: $(ls "$dir/scans")"
cp -a "$dir/scans/map8" "$dir/map8-before"
expect 1 "$pyrtool" convert "$dir/scans/alpha.bmp" --out "$dir/scans/map8" --cell 20 --quiet
grep -qx "pyrtool: $dir/scans/map8: holds the pyramid of $dir/scans/map8.bmp; --overwrite replaces it" "$dir/err" ||
  fail "another source's folder: $(cat "$dir/err")"
diff -r "$dir/map8-before" "$dir/scans/map8" >/dev/null || fail "a refused conversion changed the folder"
expect 0 "$pyrtool" convert "$dir/scans/alpha.bmp" --out "$dir/scans/map8" --cell 20 --quiet --overwrite
diff -r "$dir/scans/alpha" "$dir/scans/map8" >/dev/null || fail "--overwrite: not the new source's pyramid"
rm "$dir/scans/map8/bmp2pyr-source.txt"
expect 0 "$pyrtool" convert "$dir/scans/map8.bmp" --cell 20 --quiet
diff -r "$dir/map8-before" "$dir/scans/map8" >/dev/null || fail "a folder without a record was not replaced"

# --resample auto, the default: nearest for a palette source, average for
# every other, byte for byte as the forced choice (and not as the other).
for case in "map8 nearest average" "alpha average nearest"; do
  source=${case%% *}
  rest=${case#* }
  picked=${rest% *}
  other=${rest#* }
  for how in auto "$picked" "$other"; do
    expect 0 "$pyrtool" convert "$dir/scans/$source.bmp" --out "$dir/resample-$source-$how" --cell 20 \
      --quiet $([ "$how" = auto ] || echo "--resample $how")
  done
  diff -r "$dir/resample-$source-auto" "$dir/resample-$source-$picked" >/dev/null ||
    fail "auto for $source is not $picked"
  cmp -s "$dir/resample-$source-auto/2.pyr" "$dir/resample-$source-$other/2.pyr" &&
    fail "auto for $source made level 2 as $other does"
done

# On a terminal a progress bar shows and is cleared before the summary.
if command -v script >/dev/null 2>&1; then
  script -qec "'$pyrtool' convert '$dir/p8.bmp' --out '$dir/tty' --cell 10" /dev/null >"$dir/tty.txt" 2>&1
  grep -q 'tiles .* elapsed' "$dir/tty.txt" || fail "no progress bar on a terminal: $(cat -v "$dir/tty.txt")"
  # The bar's line is cleared (CR, erase line) right before the first level's line.
  tr '\r' '\n' <"$dir/tty.txt" | grep -q "^$(printf '\033')\[K$dir/tty/1.pyr " ||
    fail "progress bar not cleared before the summary: $(cat -v "$dir/tty.txt")"
fi

# A damaged level file is reported invalid.
head -c 500 "$dir/work/city/1.pyr" >"$dir/cut.pyr"
expect 1 "$pyrtool" info "$dir/cut.pyr"
grep -q '^INVALID$' "$dir/out" || fail "cut file not reported invalid"
# Deep inspection decodes every tile: a payload whose markers look whole but
# whose inside is not JPEG makes the level invalid there only.
cp "$dir/work/city/3.pyr" "$dir/garbled.pyr"
printf 'xxxx' | dd of="$dir/garbled.pyr" bs=1 seek=28 conv=notrunc 2>/dev/null
expect 0 "$pyrtool" info "$dir/garbled.pyr"
expect 1 "$pyrtool" info --deep "$dir/garbled.pyr"
grep -q '^  tile 0: JPEG error #' "$dir/out" || fail "info --deep: $(cat "$dir/out")"
expect 0 "$pyrtool" info --deep --brief "$dir/work/city/1.pyr"
# info --json writes as it goes: a level of 4 Mi empty tiles (16 MiB of
# index) keeps far less than its 250 MB of JSON in memory.
if [ -x /usr/bin/time ]; then
  # 2048 x 2048, colour mode 0, edge 1, lzw, data start 22 + 4 x 4 Mi.
  printf 'PYR03\000\010\000\000\000\010\000\000\000\001\000\001\000\026\000\000\001' >"$dir/empty.pyr"
  printf '\026\000\000\001' >"$dir/ends"
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22; do
    cat "$dir/ends" "$dir/ends" >"$dir/ends2" && mv "$dir/ends2" "$dir/ends"
  done
  cat "$dir/ends" >>"$dir/empty.pyr"
  /usr/bin/time -f %M -o "$dir/peak" "$pyrtool" info --json "$dir/empty.pyr" >"$dir/out" ||
    fail "info --json of 4 Mi empty tiles: exit $?"
  grep -q '"tileCount": 4194304,' "$dir/out" && grep -q '"valid": true' "$dir/out" ||
    fail "info --json of 4 Mi empty tiles: $(head -c 300 "$dir/out")"
  [ "$(tail -n 1 "$dir/peak")" -lt 300000 ] ||
    fail "info --json of 4 Mi empty tiles: peak $(cat "$dir/peak") KiB"
fi
# A source image is probed, not inspected: what it was recognised as.
expect 0 "$pyrtool" probe "$dir/p8.bmp"
grep -q '^format  *BMP$' "$dir/out" && grep -q '^form  *8-bit palette' "$dir/out" &&
  grep -q '^size  *300 x 200$' "$dir/out" && grep -q '^color mode  *2 ' "$dir/out" &&
  grep -q '^palette  *256 entries$' "$dir/out" || fail "probe: $(cat "$dir/out")"
expect 0 "$pyrtool" info "$dir/p8.bmp" --json
grep -q '"format": "BMP"' "$dir/out" || fail "info on a BMP: $(cat "$dir/out")"
expect 1 "$pyrtool" probe "$dir/cut.pyr"
grep -q "^pyrtool: $dir/cut.pyr: not an image this tool reads" "$dir/err" || fail "probe of a level file: $(cat "$dir/err")"
# Every format converts, recognised by its content whatever its name: a
# lossless PNG or TIFF of the same pixels as a BMP gives the same level files,
# a JPEG of them a pyramid of the same shape. A cut file is refused with its
# folder never made.
for ext in bmp png tif jpg; do
  expect 0 "$pyrtool" extract "$dir/work/city" --level 2 --out "$dir/l2.$ext"
  cp "$dir/l2.$ext" "$dir/l2-$ext.dat"
  expect 0 "$pyrtool" convert "$dir/l2-$ext.dat" --out "$dir/from-$ext" --cell 100 --quiet
  expect 0 "$pyrtool" probe "$dir/l2-$ext.dat"
  grep -q '^size  *500 x 350$' "$dir/out" || fail "probe of the $ext: $(cat "$dir/out")"
  size=$(wc -c <"$dir/l2.$ext")
  head -c $((size - size / 10)) "$dir/l2.$ext" >"$dir/cut-$ext.dat"
  expect 1 "$pyrtool" convert "$dir/cut-$ext.dat" --out "$dir/cut-$ext"
  grep -q "^pyrtool: $dir/cut-$ext.dat: " "$dir/err" || fail "cut $ext: $(cat "$dir/err")"
  [ -e "$dir/cut-$ext" ] && fail "a cut $ext left its output folder"
done
# (Each source record names its own file.)
diff -r -x bmp2pyr-source.txt "$dir/from-bmp" "$dir/from-png" >/dev/null ||
  fail "a PNG made other level files than the BMP of its pixels"
diff -r -x bmp2pyr-source.txt "$dir/from-bmp" "$dir/from-tif" >/dev/null ||
  fail "a TIFF made other level files than the BMP of its pixels"
[ "$(ls "$dir/from-jpg")" = "$(ls "$dir/from-bmp")" ] ||
  fail "a JPEG made other levels: $(ls "$dir/from-jpg")"
expect 0 "$pyrtool" info "$dir/from-jpg/1.pyr"

# A background that is no colour is a usage error.
expect 2 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/never" --background 12345G

# Failures: exit 1, "pyrtool: FILE: message" on stderr, nothing written.
expect 1 "$pyrtool" convert "$dir/missing.bmp"
grep -q "^pyrtool: $dir/missing.bmp: cannot open: No such file or directory$" "$dir/err" || fail "missing: $(cat "$dir/err")"
printf 'not a bitmap' >"$dir/bad.bmp"
expect 1 "$pyrtool" convert "$dir/bad.bmp" --out "$dir/never"
grep -q "^pyrtool: $dir/bad.bmp: not an image this tool reads" "$dir/err" || fail "bad: $(cat "$dir/err")"
[ -e "$dir/never" ] && fail "a failed conversion left its output folder"

# A tile wider than JPEG allows is refused from the header, naming the source.
expect 0 "$pyrtool" sample "$dir/wide.bmp" --width 70000 --height 2
expect 1 "$pyrtool" convert "$dir/wide.bmp" --out "$dir/wide"
grep -q "^pyrtool: $dir/wide.bmp: level 1 has tiles of 70000 x 2 pixels; a JPEG tile takes at most 65500 pixels a side$" "$dir/err" ||
  fail "tile too large: $(cat "$dir/err")"
[ -e "$dir/wide" ] && fail "a failed conversion left its output folder"

# An interrupt stops the conversion and takes its partial files away. The
# signal goes as soon as the first level is being written.
expect 0 "$pyrtool" sample "$dir/big.bmp" --width 6000 --height 4000
mkdir "$dir/big"
"$pyrtool" convert "$dir/big.bmp" --out "$dir/big" >"$dir/out" 2>"$dir/err" &
pid=$!
tries=0
until ls -a "$dir/big" | grep -q '^\.1\.pyr\.tmp-' || [ "$tries" -ge 2000 ]; do
  tries=$((tries + 1))
  sleep 0.01
done
kill -TERM "$pid"
wait "$pid"
got=$?
[ "$got" = 1 ] || fail "interrupted convert: exit $got: $(cat "$dir/err")"
grep -q "^pyrtool: $dir/big.bmp: interrupted$" "$dir/err" || fail "interrupt message: $(cat "$dir/err")"
[ -z "$(ls -A "$dir/big")" ] || fail "an interrupted conversion left files: $(ls -A "$dir/big")"

# A FIFO (or anything but a regular file) is refused at once, never waited on.
mkfifo "$dir/fifo.bmp"
expect 1 timeout 10 "$pyrtool" convert "$dir/fifo.bmp" --out "$dir/fifo"
grep -q "^pyrtool: $dir/fifo.bmp: not a regular file (a FIFO)$" "$dir/err" || fail "FIFO: $(cat "$dir/err")"

# A name with a newline keeps the message on one line.
nl='
'
expect 1 "$pyrtool" convert "$dir/two${nl}lines.bmp"
[ "$(wc -l <"$dir/err")" = 1 ] || fail "a message spans lines: $(cat "$dir/err")"
grep -q 'two\\nlines.bmp: cannot open' "$dir/err" || fail "newline not escaped: $(cat "$dir/err")"

# Leftovers of a killed run go with the next run into the folder, or repair.
mkdir "$dir/debris"
: >"$dir/debris/.1.pyr.tmp-999999-0"
: >"$dir/debris/.2.pyr.tmp-999999-1.old"
expect 0 "$pyrtool" repair "$dir/debris"
grep -q "removed 2 files" "$dir/out" || fail "repair: $(cat "$dir/out")"
[ -z "$(ls -A "$dir/debris")" ] || fail "repair left: $(ls -A "$dir/debris")"
expect 0 "$pyrtool" repair "$dir/debris"
grep -q "nothing to repair" "$dir/out" || fail "repair of a clean folder: $(cat "$dir/out")"

# Durable: each staged file is synced before it is renamed into place, and
# the folder after the renames, before the run reports success.
if command -v strace >/dev/null 2>&1; then
  # LeakSanitizer cannot run under ptrace: off for this run of a sanitizer build.
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -y -qq -e trace=fsync,fdatasync,rename -o "$dir/trace" \
    "$pyrtool" convert "$dir/p8.bmp" --out "$dir/durable" --cell 50 --quiet >/dev/null 2>&1 ||
    fail "convert under strace"
  awk -v d="$dir/durable" '
    /fsync\(/ { synced[$0 ~ /<[^>]*>/ ? substr($0, index($0, "<") + 1, index($0, ">") - index($0, "<") - 1) : ""] = 1
                 if (index($0, "<" d ">")) dir_synced_after = renamed }
    /rename\(/ { split($0, q, "\""); staged = q[2]
                 if (staged ~ /\.tmp-[0-9]+-[0-9]+$/ && !(staged in synced)) { print "renamed before synced: " staged; bad = 1 }
                 if (staged ~ /\.tmp-[0-9]+-[0-9]+$/) renamed++ }
    END { if (renamed < 3) { print "too few renames: " renamed; bad = 1 }
          if (dir_synced_after != renamed) { print "folder not synced after the last rename"; bad = 1 }
          exit bad }' "$dir/trace" >"$dir/fsync-check" || fail "fsync order: $(cat "$dir/fsync-check")"
fi

# A failed fsync anywhere in a commit loses nothing: after the failed run and
# a repair, the folder holds the old pyramid or the new one, whole.
if command -v strace >/dev/null 2>&1; then
  listing() { (cd "$1" && for f in *; do printf '%s ' "$f"; cksum <"$f"; done); }
  expect 0 "$pyrtool" convert "$dir/p8.bmp" --out "$dir/eio-old" --cell 10 --quiet
  expect 0 "$pyrtool" sample "$dir/eio.bmp" --width 120 --height 90
  expect 0 "$pyrtool" convert "$dir/eio.bmp" --out "$dir/eio-new" --cell 10 --quiet
  listing "$dir/eio-old" >"$dir/eio-old.list"
  listing "$dir/eio-new" >"$dir/eio-new.list"
  cp -a "$dir/eio-old" "$dir/eio-count"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=fsync -o "$dir/eio-trace" \
    "$pyrtool" convert "$dir/eio.bmp" --out "$dir/eio-count" --cell 10 --quiet --overwrite >/dev/null 2>&1 ||
    fail "convert under strace (fsync count)"
  syncs=$(grep -c 'fsync(' "$dir/eio-trace")
  [ "$syncs" -ge 4 ] || fail "too few fsyncs to inject into: $syncs"
  when=1
  while [ "$when" -le "$syncs" ] && [ "$when" -le 40 ]; do
    rm -rf "$dir/eio"
    cp -a "$dir/eio-old" "$dir/eio"
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -o /dev/null \
      -e trace=fsync -e inject=fsync:error=EIO:when=$when \
      "$pyrtool" convert "$dir/eio.bmp" --out "$dir/eio" --cell 10 --quiet --overwrite >/dev/null 2>&1 &&
      fail "fsync $when of $syncs failed with EIO, yet convert exited 0"
    "$pyrtool" repair "$dir/eio" >/dev/null 2>&1 || fail "repair after fsync $when failed"
    listing "$dir/eio" >"$dir/eio.list"
    cmp -s "$dir/eio.list" "$dir/eio-old.list" || cmp -s "$dir/eio.list" "$dir/eio-new.list" ||
      fail "fsync $when of $syncs failed: the folder is neither pyramid: $(tr '\n' ' ' <"$dir/eio.list")"
    when=$((when + 1))
  done
fi

# An older, deeper level that cannot be examined, or a folder that cannot be
# listed whole, fails the run: the folder keeps the old pyramid, never a mix.
if command -v strace >/dev/null 2>&1; then
  for fault in "-P $dir/mixed/4.pyr -e trace=openat -e inject=openat:error=EIO" \
               "-e trace=getdents64 -e inject=getdents64:error=EIO"; do
    rm -rf "$dir/mixed"
    cp -a "$dir/eio-old" "$dir/mixed"
    # shellcheck disable=SC2086
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -o /dev/null $fault \
      "$pyrtool" convert "$dir/eio.bmp" --out "$dir/mixed" --cell 10 --quiet --overwrite >/dev/null 2>"$dir/err" &&
      fail "convert with $fault exited 0"
    grep -q "$dir/mixed" "$dir/err" || fail "with $fault: the message names no file: $(cat "$dir/err")"
    listing "$dir/mixed" | cmp -s - "$dir/eio-old.list" || fail "with $fault: the old pyramid changed"
  done

  # New folders are durable: each one made is followed by a sync of its parent.
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -y -qq -e trace=mkdir,fsync -o "$dir/trace" \
    "$pyrtool" convert "$dir/eio.bmp" --out "$dir/made/a/b" --quiet >/dev/null 2>&1 ||
    fail "convert into new folders under strace"
  for made in "$dir/made" "$dir/made/a" "$dir/made/a/b"; do
    awk -v made="mkdir(\"$made\"" -v synced="<$(dirname "$made")>)" '
      index($0, made) { seen = 1 } seen && /fsync\(/ && index($0, synced) { ok = 1 }
      END { exit !ok }' "$dir/trace" || fail "$made was made but its parent not synced after it"
  done
fi

# A TIFF is read through the descriptor that was checked to be a regular
# file: no library opens its path again (a FIFO swapped in would hang it).
if command -v strace >/dev/null 2>&1; then
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=open,openat -o "$dir/trace" \
    "$pyrtool" probe "$dir/l2.tif" >/dev/null 2>&1 || fail "probe of a TIFF under strace"
  grep "\"$dir/l2.tif\"" "$dir/trace" | grep -v O_NONBLOCK >"$dir/reopened" &&
    fail "the TIFF's path was opened again: $(cat "$dir/reopened")"
fi

# Output that cannot be written is a failure, said on standard error.
for args in "info $dir/eio-old/1.pyr" "info --json $dir/eio-old/1.pyr" "probe $dir/p8.bmp" \
            "repair $dir/eio-old" "convert $dir/eio.bmp --out $dir/full"; do
  # shellcheck disable=SC2086
  "$pyrtool" $args >/dev/full 2>"$dir/err"
  code=$?
  [ "$code" = 1 ] || fail "$args > /dev/full: exit $code"
  grep -q "standard output: write error" "$dir/err" || fail "$args > /dev/full: $(cat "$dir/err")"
done

# --max-pixels: a source of more pixels is refused before any work, naming
# the limit and the flag (probe too); one of exactly that many converts.
expect 0 "$pyrtool" sample "$dir/mp.bmp" --width 40 --height 30
for command in "convert --out $dir/mp" "probe"; do
  # shellcheck disable=SC2086
  expect 1 "$pyrtool" $command "$dir/mp.bmp" --max-pixels 1199
  grep -qx "pyrtool: $dir/mp.bmp: 40 x 30 pixels, more than the limit of 1199; --max-pixels allows more" \
    "$dir/err" || fail "$command --max-pixels 1199: $(cat "$dir/err")"
done
[ -e "$dir/mp" ] && fail "--max-pixels: the refused conversion made its folder"
expect 0 "$pyrtool" convert "$dir/mp.bmp" --out "$dir/mp" --max-pixels 1200 --quiet
expect 0 "$pyrtool" probe "$dir/mp.bmp" --max-pixels 1200

# Out of memory names the file the command is about. A level file whose
# (sparse) index claims 200 million tiles, read under a small address space;
# skipped where pyrtool cannot start in one (a sanitizer's shadow memory).
if (ulimit -v 300000 && "$pyrtool" --version) >/dev/null 2>&1; then
  cp "$dir/work/city/1.pyr" "$dir/oom.pyr"
  # Data start 22 + 4 x 200,000,000 = 0x2FAF0816, little-endian at offset 18.
  printf '\026\010\257\057' | dd of="$dir/oom.pyr" bs=1 seek=18 conv=notrunc 2>/dev/null
  truncate -s 800000100 "$dir/oom.pyr"
  expect 1 sh -c "ulimit -v 300000 && exec '$pyrtool' info --brief '$dir/oom.pyr'"
  grep -qx "pyrtool: $dir/oom.pyr: out of memory" "$dir/err" || fail "info, out of memory: $(cat "$dir/err")"
fi

# Usage errors exit 2; help and version exit 0.
for args in "convert" "convert $dir/p8.bmp --quality 0" "convert $dir/p8.bmp --quality 101" \
            "convert $dir/p8.bmp --compression zip" "convert $dir/p8.bmp --cell -1" \
            "convert $dir/p8.bmp --jobs 0" "convert $dir/p8.bmp --resample bicubic" \
            "convert $dir/p8.bmp --compression rle" "repair" \
            "sample $dir/x.bmp --bits 16" "frobnicate" ""; do
  # shellcheck disable=SC2086
  expect 2 "$pyrtool" $args
done
for args in "--help" "--version" "convert --help" "info --help" "sample --help" "repair --help" \
            "convert --version" "info --version" "sample --version"; do
  # shellcheck disable=SC2086
  expect 0 "$pyrtool" $args
done

finish pyrtool
