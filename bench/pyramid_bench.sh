#!/usr/bin/env bash
# Converts a large sample with one and with two encoding threads and
# compares the times with libjpeg-turbo's own encoder on the same pixels:
# cjpeg on the full image and on its half-size reduction (the floor: whole
# images, no tiling, no file format around them, one core).
#   bench/pyramid_bench.sh [WIDTH HEIGHT [BITS]]     default 16000 12000 24
# RUNS=n (default 3) takes the best of n runs; NO_FLOOR=1 skips cjpeg and its
# PPM files (for sizes whose PPMs would not fit).
# Needs: libjpeg-turbo-progs (cjpeg), GNU time. Work files go to $BENCH_DIR
# (default /tmp/bmp2pyr-bench), about 1.5 GB for the default size.
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-16000}
height=${2:-12000}
bits=${3:-24}
runs=${RUNS:-3}
work=${BENCH_DIR:-/tmp/bmp2pyr-bench}
mkdir -p "$work"

build=build-bench
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF -DBMP2PYR_BENCH=ON \
  -DBMP2PYR_APP=OFF >/dev/null
cmake --build $build --target pyrtool bmp_to_ppm >/dev/null
pyrtool=$build/cli/pyrtool

src=$work/sample-${width}x${height}-${bits}.bmp
[ -f "$src" ] || "$pyrtool" sample "$src" --width "$width" --height "$height" --bits "$bits" >/dev/null
floor=${NO_FLOOR:+skip}
if [ -z "$floor" ]; then
  [ -f "$src.full.ppm" ] || $build/bench/bmp_to_ppm "$src" "$src.full.ppm" 1
  [ -f "$src.half.ppm" ] || $build/bench/bmp_to_ppm "$src" "$src.half.ppm" 2
  cat "$src.full.ppm" "$src.half.ppm" >/dev/null  # the same warm page cache for all
fi
cat "$src" >/dev/null

# best_of N CMD...: the least wall time in seconds, and the peak RSS (KiB) of that run.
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

read -r jobs1 jobs1_rss < <(best_of "$runs" "$pyrtool" convert "$src" --out "$work/pyramid" --quiet --jobs 1)
read -r jobs2 jobs2_rss < <(best_of "$runs" "$pyrtool" convert "$src" --out "$work/pyramid" --quiet --jobs 2)
if [ -z "$floor" ]; then
  cjpeg_both() {
    cjpeg -quality 50 -sample 2x2 -dct int -baseline -outfile /dev/null "$src.full.ppm"
    cjpeg -quality 50 -sample 2x2 -dct int -baseline -outfile /dev/null "$src.half.ppm"
  }
  export -f cjpeg_both
  export src
  read -r floor _ < <(best_of "$runs" bash -c cjpeg_both)
fi

echo "machine:   $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "source:    ${width} x ${height}, ${bits}-bit, $(du -h "$src" | cut -f1)"
echo "jobs 1:    ${jobs1} s, peak RSS $((jobs1_rss / 1024)) MiB (best of $runs)"
echo "jobs 2:    ${jobs2} s, peak RSS $((jobs2_rss / 1024)) MiB (best of $runs)"
if [ "$floor" != skip ]; then
  echo "cjpeg:     ${floor} s for the full and half-size images (best of $runs)"
  awk -v a="$jobs1" -v b="$jobs2" -v f="$floor" 'BEGIN {
    printf "ratio:     jobs 1 %.2f, jobs 2 %.2f (pyrtool / cjpeg floor)\n", a / f, b / f }'
fi
