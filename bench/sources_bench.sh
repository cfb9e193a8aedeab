#!/usr/bin/env bash
# Converts the same pixels from every source form, and sets each, in one
# run, against:
#  - decoding that file alone with its own library (decode_alone: one
#    thread, into nothing);
#  - "encode alone": the 24-bit BMP's conversion with --jobs 1, whose decode
#    is a plain read; everything the conversion does besides decoding;
#  - how close --jobs 2 comes to perfect use of two cores:
#    ratio = jobs 2 time / ((decode alone + encode alone) / 2);
#  - vips dzsave at matched settings, when vips is installed.
# Goals for the TIFFs (tiled LZW, 16-row Deflate strips): ratio <= 1.15,
# jobs 2 <= 0.4 x vips, peak RSS <= 96 MiB; the sequential forms (PNG, JPEG
# without restart markers) no slower than before.
#   bench/sources_bench.sh [WIDTH HEIGHT]     default 16000 12000
# RUNS=n (default 3) takes the best of n runs. CELL and QUALITY (default
# 254 and 75, vips dzsave's defaults) are the conversions' settings, and
# vips's. Work files go to $BENCH_DIR (default /tmp/bmp2pyr-bench), about
# 2.5 GB for the default size. BENCH_BUILD: see below. Needs: GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-16000}
height=${2:-12000}
runs=${RUNS:-3}
cell=${CELL:-254}
quality=${QUALITY:-75}
work=${BENCH_DIR:-/tmp/bmp2pyr-bench}
mkdir -p "$work"

# BENCH_BUILD: a Release build folder already configured with the benchmark
# helpers (BMP2PYR_BENCH=ON), used as it is configured.
build=${BENCH_BUILD:-build-bench}
if [ -z "${BENCH_BUILD:-}" ]; then
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF -DBMP2PYR_BENCH=ON \
    -DBMP2PYR_APP=OFF >/dev/null
fi
cmake --build $build --target pyrtool make_sources decode_alone >/dev/null
pyrtool=$build/cli/pyrtool

bmp24=$work/sample-${width}x${height}-24.bmp
[ -f "$bmp24" ] || "$pyrtool" sample "$bmp24" --width "$width" --height "$height" --bits 24 >/dev/null
prefix=$work/sources-${width}x${height}
[ -f "$prefix-restart.jpg" ] || $build/bench/make_sources "$bmp24" "$prefix"

# best N CMD...: the least wall time of N runs, and that run's peak RSS
# (KiB), minor page faults and voluntary + involuntary context switches.
best() {
  local n=$1 line best_line=""
  shift
  for _ in $(seq "$n"); do
    # A command that fails gives no time ("-"); GNU time then says so in
    # a line before its own.
    if ! /usr/bin/time -f "%e %M %R %w %c" -o "$work/time" "$@" >/dev/null 2>&1; then
      echo "- - - - -"
      return
    fi
    line=$(tail -1 "$work/time")
    if [ -z "$best_line" ] ||
      awk -v a="${line%% *}" -v b="${best_line%% *}" 'BEGIN { exit !(a < b) }'; then
      best_line=$line
    fi
  done
  echo "$best_line"
}

convert=("$pyrtool" convert --out "$work/sources-pyramid" --overwrite --quiet --cell "$cell"
  --quality "$quality")

cat "$bmp24" >/dev/null
read -r encode _ < <(best "$runs" "${convert[@]}" --jobs 1 "$bmp24")
echo "machine:   $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "pixels:    ${width} x ${height}; cell $cell, Q$quality; best of $runs runs"
echo "encode alone (24-bit BMP, --jobs 1): ${encode} s"
have_vips=$(command -v vips >/dev/null && echo 1 || echo 0)
printf '%-16s %8s %7s %7s %7s %6s %7s %8s %8s %s\n' source size decode jobs1 jobs2 ratio vips \
  "j2/vips" "RSS MiB" "faults, ctx switches (jobs 2)"
for file in "$prefix-32.bmp" "$prefix-tiled-lzw.tif" \
  "$prefix-strip-deflate.tif" "$prefix.png" "$prefix.jpg" "$prefix-restart.jpg"; do
  [ -f "$file" ] || continue
  cat "$file" >/dev/null
  read -r decode _ < <(best "$runs" $build/bench/decode_alone "$file")
  read -r one _ < <(best "$runs" "${convert[@]}" --jobs 1 "$file")
  read -r two rss faults voluntary involuntary < <(best "$runs" "${convert[@]}" --jobs 2 "$file")
  vips_time=-
  # vips reads BMP only through ImageMagick, which refuses pictures this large.
  if [ "$have_vips" = 1 ] && [ "${file%.bmp}" = "$file" ]; then
    read -r vips_time _ < <(best "$runs" vips dzsave "$file" "$work/vips-out" --tile-size "$cell" \
      --overlap 0 --depth onetile --suffix ".jpg[Q=$quality]")
    rm -rf "$work/vips-out" "$work/vips-out.dzi" "$work/vips-out_files"
  fi
  awk -v name="${file#"$prefix"}" -v size="$(du -h "$file" | cut -f1)" -v d="$decode" -v e="$encode" \
    -v one="$one" -v two="$two" -v vips="$vips_time" -v rss="$((rss / 1024))" -v f="$faults" \
    -v cs="$voluntary + $involuntary" 'BEGIN {
      ratio = two / ((d + e) / 2)
      per_vips = vips == "-" ? "-" : sprintf("%.2f", two / vips)
      printf "%-16s %8s %6.2fs %6.2fs %6.2fs %6.2f %7s %8s %8d %s, %s\n", name, size, d, one, two,
             ratio, vips, per_vips, rss, f, cs }'
done
