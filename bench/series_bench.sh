#!/usr/bin/env bash
# A series of N sources of W x H (default 200 of 2000 x 1500), converted
#  - by one batch command against N separate pyrtool convert runs (what the
#    batch saves is the start-up of each process), both --jobs 2;
#  - by two processes of --jobs 1 each (GNU parallel, or xargs -P 2 where it
#    is not installed) against one batch process of --jobs 2.
#   bench/series_bench.sh [N [WIDTH HEIGHT]]
# The sources are hard links to one sample file, so they cost its disk space
# once and stay in the page cache: this times conversion, not the disk.
# Work files go to $BENCH_DIR (default /tmp/bmp2pyr-bench/series, removed after).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-200}
width=${2:-2000}
height=${3:-1500}
work=${BENCH_DIR:-/tmp/bmp2pyr-bench}/series
rm -rf "$work"
mkdir -p "$work/src"

# PYRTOOL=path times a pyrtool built elsewhere (a Release build).
. bench/lib/release_pyrtool.bash

"$pyrtool" sample "$work/sheet.bmp" --width "$width" --height "$height" >/dev/null
for i in $(seq -w 1 "$count"); do ln "$work/sheet.bmp" "$work/src/s$i.bmp"; done
ls "$work/src/"*.bmp >"$work/list"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}
fresh() { rm -rf "$work/out"; }
separate() { while read -r s; do "$pyrtool" convert "$s" --out "$work/out/$(basename "$s" .bmp)" --jobs 2 --quiet; done <"$work/list"; }
split2() {
  if command -v parallel >/dev/null 2>&1; then
    parallel -j 2 "$pyrtool" convert {} --jobs 1 --out-template "'$work/out/{stem}'" --quiet :::: "$work/list"
  else
    tr '\n' '\0' <"$work/list" |
      xargs -0 -P 2 -n 1 "$pyrtool" convert --jobs 1 --out-template "$work/out/{stem}" --quiet
  fi
}

echo "machine:   $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "series:    $count sources of $width x $height"
cat "$work/sheet.bmp" >/dev/null
fresh; echo "one batch command, --jobs 2:          $(seconds "$pyrtool" convert --from-list "$work/list" --out-template "$work/out/{stem}" --jobs 2 --quiet) s"
fresh; echo "$count separate convert runs, --jobs 2: $(seconds separate) s"
tool=xargs
command -v parallel >/dev/null 2>&1 && tool=parallel
fresh; echo "2 processes ($tool) x --jobs 1:     $(seconds split2) s"
fresh; echo "1 batch process x --jobs 2:           $(seconds "$pyrtool" convert --from-list "$work/list" --out-template "$work/out/{stem}" --jobs 2 --quiet) s"
rm -rf "$work"
