#!/usr/bin/env bash
# Converts the same pixels from every source format with two jobs, and sets
# each conversion, in one run, against:
#  - decoding that file alone with its own library (decode_alone: one thread,
#    into nothing);
#  - converting the 24-bit BMP of the same pixels.
# The goal per format: conversion <= decode alone + 1.1 x the 24-bit BMP's
# conversion, and a peak RSS under 64 MiB.
#   bench/sources_bench.sh [WIDTH HEIGHT]     default 16000 12000
# RUNS=n (default 3) takes the best of n runs. Work files go to $BENCH_DIR
# (default /tmp/bmp2pyr-bench), about 2 GB for the default size.
# Needs: GNU time.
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
cmake --build $build --target pyrtool make_sources decode_alone >/dev/null
pyrtool=$build/cli/pyrtool

bmp24=$work/sample-${width}x${height}-24.bmp
[ -f "$bmp24" ] || "$pyrtool" sample "$bmp24" --width "$width" --height "$height" --bits 24 >/dev/null
prefix=$work/sources-${width}x${height}
[ -f "$prefix.jpg" ] || $build/bench/make_sources "$bmp24" "$prefix"

. bench/lib/best_of.bash  # every file is read once before, so all runs start warm

convert=("$pyrtool" convert --out "$work/sources-pyramid" --overwrite --quiet --jobs 2)

cat "$bmp24" >/dev/null
read -r base base_rss < <(best_of "$runs" "${convert[@]}" "$bmp24")
echo "machine:   $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "pixels:    ${width} x ${height}; best of $runs runs; --jobs 2"
echo "24-bit BMP: ${base} s, peak RSS $((base_rss / 1024)) MiB (the base)"
printf '%-18s %9s %8s %8s %8s %8s %s\n' source size decode convert limit "c/limit" "peak RSS"
for file in "$prefix-32.bmp" "$prefix-tiled-lzw.tif" "$prefix-strip-deflate.tif" "$prefix.png" "$prefix.jpg"; do
  cat "$file" >/dev/null
  read -r decode _ < <(best_of "$runs" $build/bench/decode_alone "$file")
  read -r conv conv_rss < <(best_of "$runs" "${convert[@]}" "$file")
  awk -v name="${file#"$prefix"}" -v size="$(du -h "$file" | cut -f1)" -v d="$decode" -v c="$conv" \
    -v b="$base" -v rss="$((conv_rss / 1024))" 'BEGIN {
      limit = d + 1.1 * b
      printf "%-18s %9s %7.2fs %7.2fs %7.2fs %8.2f %5d MiB%s\n", name, size, d, c, limit, c / limit, rss,
             (c <= limit && rss < 64) ? "" : "  (over)" }'
done
