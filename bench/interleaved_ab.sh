#!/usr/bin/env bash
# Two pyrtool builds converting the same source, taking turns, so that the
# shared machine's drift falls on both alike:
#   bench/interleaved_ab.sh SOURCE JOBS ROUNDS PYRTOOL_A PYRTOOL_B [convert options]
# (cell 110, quality 50, as the other benchmarks). Prints each one's best and
# median wall time and every run. Work files go to $BENCH_DIR (default
# /tmp/bmp2pyr-bench).
set -euo pipefail
if [ $# -lt 5 ]; then
  echo "usage: $0 SOURCE JOBS ROUNDS PYRTOOL_A PYRTOOL_B [convert options]" >&2
  exit 2
fi
src=$1 jobs=$2 rounds=$3 a=$4 b=$5
shift 5
out=${BENCH_DIR:-/tmp/bmp2pyr-bench}/interleaved-out
declare -A times=([A]="" [B]="")
for _ in $(seq "$rounds"); do
  for which in A B; do
    bin=$a
    [ "$which" = B ] && bin=$b
    rm -rf "$out"
    start=$(date +%s.%N)
    "$bin" convert "$src" --out "$out" --cell 110 --quality 50 --jobs "$jobs" --quiet "$@" >/dev/null
    end=$(date +%s.%N)
    times[$which]+=" $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')"
  done
done
rm -rf "$out"
for which in A B; do
  bin=$a
  [ "$which" = B ] && bin=$b
  # shellcheck disable=SC2086
  printf '%s\n' ${times[$which]} | sort -n | awk -v name="$which ($bin)" '{ v[NR] = $1 }
    END { printf "%s: best %.3f s, median %.3f s, runs:", name, v[1], (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }'
  echo "${times[$which]}"
done
