#!/usr/bin/env bash
# pyrtool export against cp, taking turns (bench/lib/in_turns.bash):
#  - PMTiles of a W x H pyramid (default 16000 x 12000, cell 256) against
#    cp of its level files, and against cp followed by sync of the copies
#    (the export makes its archive durable before it renames it into place);
#  - Deep Zoom of the same pyramid against cp -r of the Deep Zoom tree it
#    wrote, with and without sync, in files per second.
#   bench/export_bench.sh [WIDTH HEIGHT [CELL]]
# ROUNDS (default 5) rounds. PYRTOOL=path times a pyrtool built elsewhere;
# REF_PYRTOOL=path also times that build's exports, in the same turns.
# Work files go to $BENCH_DIR (default /tmp/bmp2pyr-bench/export, removed after).
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-16000}
height=${2:-12000}
cell=${3:-256}
rounds=${ROUNDS:-5}
work=${BENCH_DIR:-/tmp/bmp2pyr-bench}/export
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
. bench/lib/in_turns.bash

. bench/lib/release_pyrtool.bash

"$pyrtool" sample "$work/map.bmp" --width "$width" --height "$height" >/dev/null
"$pyrtool" convert "$work/map.bmp" --out "$work/pyr" --cell "$cell" --jobs 2 --quiet
rm "$work/map.bmp"
"$pyrtool" export "$work/pyr" --format dzi --out "$work/dzi-source" --quiet
dzi_files=$(find "$work/dzi-source" -type f | wc -l)
# Each command starts from the same state: no outputs, nothing waiting to
# be written (else a command would pay for the writes of the one before).
turn_before='rm -rf "$work"/copy-* "$work"/out.pmtiles "$work"/dzi; sync'
cat >"$work/copy" <<'SH'
#!/bin/sh
# copy SOURCE TARGET [sync]: cp -r, and with "sync" each copied file made durable
cp -r "$1" "$2" && { [ -z "${3:-}" ] || find "$2" -type f -exec sync {} +; }
SH
chmod +x "$work/copy"
cat "$work"/pyr/* >/dev/null
find "$work/dzi-source" -type f -exec cat {} + >/dev/null

add_command "cp levels" "$work/copy" "$work/pyr" "$work/copy-pyr"
add_command "cp levels + sync" "$work/copy" "$work/pyr" "$work/copy-pyr" sync
add_command "export pmtiles" "$pyrtool" export "$work/pyr" --format pmtiles --out "$work/out.pmtiles" --quiet
add_command "cp -r dzi tree" "$work/copy" "$work/dzi-source" "$work/copy-dzi"
add_command "cp -r dzi + sync" "$work/copy" "$work/dzi-source" "$work/copy-dzi" sync
add_command "export dzi" "$pyrtool" export "$work/pyr" --format dzi --out "$work/dzi" --quiet
if [ -n "${REF_PYRTOOL:-}" ]; then
  add_command "export pmtiles (ref)" "$REF_PYRTOOL" export "$work/pyr" --format pmtiles \
    --out "$work/out.pmtiles" --quiet
  add_command "export dzi (ref)" "$REF_PYRTOOL" export "$work/pyr" --format dzi --out "$work/dzi" \
    --quiet
fi
run_in_turns "$rounds"

echo "machine:  $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "pyramid:  $width x $height, cell $cell: $(du -sh "$work/pyr" | cut -f1) of level files;" \
  "Deep Zoom tree: $dzi_files files, $(du -sh "$work/dzi-source" | cut -f1)"
echo "rounds:   $rounds, taking turns; ratios to cp of the level files"
print_turns "cp levels"
for i in "${!turn_names[@]}"; do
  case ${turn_names[$i]} in
    "cp -r dzi"* | "export dzi"*)
      awk -v name="${turn_names[$i]}" -v t="$(turn_median "$work/turn-$i" 1)" -v n="$dzi_files" \
        'BEGIN { printf "%-18s %9.0f files/s\n", name, n / t }' ;;
  esac
done
