#!/usr/bin/env bash
# Times pyrview and pyrtool extract on the pyramid of a large sample, in one
# run: the real widget driven on Qt's offscreen platform (pyrview_bench:
# open and first paint, one-to-one paints with a cold cache, 120 pan and
# zoom frames with a warm cache; in a second process the peak RSS of a
# window that sweeps all of level 1),
# then pyrtool extract of the whole level 1 to PNG with its peak RSS.
#   bench/pyrview_bench.sh [WIDTH HEIGHT]     default 16000 12000
# RUNS=n (default 5) repeats the open. With REF=<commit>, the open of that
# commit's viewer and of this one (both driven by this pyrview_bench.cpp) are
# also timed in fresh processes, taking turns FIRST_OPENS times (default 8):
# a process's first open pays for memory no one touched yet, which the later
# opens reuse. Needs GNU time.
# Work files go to $BENCH_DIR (default /tmp/bmp2pyr-bench): the sample
# (about 550 MB for the default size), its pyramid, and the PNG while it is
# measured.
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-16000}
height=${2:-12000}
runs=${RUNS:-5}
work=${BENCH_DIR:-/tmp/bmp2pyr-bench}
mkdir -p "$work"

build=build-bench-view
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF -DBMP2PYR_BENCH=ON \
  -DBMP2PYR_APP=ON -DBMP2PYR_VIEWER=ON >/dev/null
cmake --build $build --target pyrtool pyrview_bench >/dev/null
pyrtool=$build/cli/pyrtool

src=$work/sample-${width}x${height}-24.bmp
pyramid=$work/pyramid-${width}x${height}
[ -f "$src" ] || "$pyrtool" sample "$src" --width "$width" --height "$height" >/dev/null
[ -f "$pyramid/1.pyr" ] || "$pyrtool" convert "$src" --out "$pyramid" --cell 110 --quality 50 --quiet >/dev/null
cat "$pyramid"/*.pyr >/dev/null  # a warm page cache, as for a pyramid just written

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "pyramid: $pyramid (cell 110, quality 50), $(du -sh "$pyramid" | cut -f1)"
QT_QPA_PLATFORM=offscreen $build/bench/pyrview_bench "$pyramid" "$runs" 2>/dev/null
QT_QPA_PLATFORM=offscreen $build/bench/pyrview_bench --memory "$pyramid" 2>/dev/null
/usr/bin/time -f "%e %M" -o "$work/time.txt" "$pyrtool" extract "$pyramid" --level 1 \
  --out "$work/level1.png" >/dev/null
read -r seconds rss <"$work/time.txt"
echo "pyrtool extract of level 1 to PNG: $seconds s, peak RSS $((rss / 1024)) MiB," \
  "$(du -m "$work/level1.png" | cut -f1) MB written"
rm -f "$work/level1.png" "$work/time.txt"

if [ -n "${REF:-}" ]; then
  . bench/lib/ref_build.bash
  # Both builds driven by this pyrview_bench.cpp: only the viewer differs.
  REF_OVERLAY=bench/pyrview_bench.cpp build_ref "$REF" "$work/ref-view-build" pyrview_bench \
    -DBMP2PYR_BENCH=ON -DBMP2PYR_APP=ON -DBMP2PYR_VIEWER=ON
  first_open() {  # the first open's full paint in a fresh process, in ms
    QT_QPA_PLATFORM=offscreen "$1" "$pyramid" 1 2>/dev/null | sed -n 's/.*full paint.*runs: \([0-9.]*\) ms/\1/p'
  }
  this=() ref=()
  for _ in $(seq "${FIRST_OPENS:-8}"); do
    ref+=("$(first_open "$work/ref-view-build/bench/pyrview_bench")")
    this+=("$(first_open "$build/bench/pyrview_bench")")
  done
  summary() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1; s = s " " $1 }
    END { printf "median %.1f ms, sorted:%s ms", (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2, s }'; }
  echo "first open in a fresh process, taking turns: this $(summary "${this[@]}")"
  echo "                                          $REF: $(summary "${ref[@]}")"
fi
