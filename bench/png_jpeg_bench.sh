#!/usr/bin/env bash
# PNG and JPEG sources against their own libraries. Makes a sample as a
# 24-bit BMP, writes the same pixels as a PNG (zlib level 6) and as a
# baseline JPEG (cjpeg, quality 90, 2x2 chroma), and in one run times:
#  - pyrtool convert --jobs 2 of each of the three;
#  - each PNG and JPEG decoded alone by its own library, one thread, into
#    a row buffer (bench/png_jpeg_tool decode).
# The budget of a conversion is its decode alone plus 1.1 x the BMP's
# conversion; it prints each conversion over its budget and its peak RSS.
#   bench/png_jpeg_bench.sh [WIDTH HEIGHT]     default 16000 12000
# RUNS=n (default 3) takes the best of n runs. Needs libjpeg-turbo-progs
# (cjpeg) and GNU time. Work files go to $BENCH_DIR (default
# /tmp/bmp2pyr-bench), about 1.2 GB for the default size.
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-16000}
height=${2:-12000}
runs=${RUNS:-3}
work=${BENCH_DIR:-/tmp/bmp2pyr-bench}
mkdir -p "$work"

build=build-bench
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF -DBMP2PYR_BENCH=ON \
  -DBMP2PYR_APP=OFF >/dev/null
cmake --build $build --target pyrtool bmp_to_ppm png_jpeg_tool >/dev/null
pyrtool=$build/cli/pyrtool
tool=$build/bench/png_jpeg_tool

bmp=$work/sample-${width}x${height}-24.bmp
png=$bmp.png
jpg=$bmp.jpg
[ -f "$bmp" ] || "$pyrtool" sample "$bmp" --width "$width" --height "$height" --bits 24 >/dev/null
[ -f "$png" ] || "$tool" png "$bmp" "$png"
if [ ! -f "$jpg" ]; then
  $build/bench/bmp_to_ppm "$bmp" "$work/jpeg-source.ppm" 1
  cjpeg -quality 90 -sample 2x2 -baseline -outfile "$jpg" "$work/jpeg-source.ppm"
  rm -f "$work/jpeg-source.ppm"
fi
cat "$bmp" "$png" "$jpg" >/dev/null

# best_of N CMD...: the least wall time in seconds, and the peak RSS (KiB) of
# that run.
best_of() {
  local n=$1 best="" rss=""
  shift
  for _ in $(seq "$n"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r t m <"$work/time"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$t
      rss=$m
    fi
  done
  echo "$best $rss"
}

out=(--out "$work/pyramid" --quiet --jobs 2)
read -r bmp_t bmp_rss < <(best_of "$runs" "$pyrtool" convert "$bmp" "${out[@]}")
echo "machine:  $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "BMP:      ${width} x ${height} 24-bit, $(du -h "$bmp" | cut -f1): convert ${bmp_t} s, peak RSS $((bmp_rss / 1024)) MiB"
for kind in PNG JPEG; do
  file=$png
  [ $kind = JPEG ] && file=$jpg
  read -r dec _ < <(best_of "$runs" "$tool" decode "$file")
  read -r conv rss < <(best_of "$runs" "$pyrtool" convert "$file" "${out[@]}")
  awk -v k="$kind" -v s="$(du -h "$file" | cut -f1)" -v d="$dec" -v b="$bmp_t" -v c="$conv" -v r="$rss" 'BEGIN {
    budget = d + 1.1 * b
    printf "%-9s %s: decode alone %.2f s, convert %.2f s, budget %.2f s, convert / budget %.2f, peak RSS %d MiB\n",
      k ":", s, d, c, budget, c / budget, r / 1024 }'
done
echo "(best of $runs runs each, --jobs 2)"
