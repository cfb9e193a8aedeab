#!/usr/bin/env bash
# Converts a large sample with one and with two encoding threads, taking
# turns round after round with the other commands measured, so that the
# shared machine's drift falls on all alike:
#  - libjpeg-turbo's own encoder on the same pixels: cjpeg on the full image
#    and on its half-size reduction (the floor: whole images, no tiling, no
#    file format around them, one core);
#  - with REF=<commit> (or several, separated by spaces), pyrtool built from
#    that commit (an earlier release);
#  - this build with --resample average besides nearest.
# For each: the median wall time, its ratio to the floor, and from GNU time
# the peak RSS, minor page faults and voluntary and involuntary context
# switches (medians). Times move between CPUs; the counts carry over.
# With COLD=1 also a conversion from a source evicted from the page cache
# against a plain sequential read of the same evicted file. It also counts
# the bytes pyrtool reads from the source (strace).
#   bench/pyramid_bench.sh [WIDTH HEIGHT [BITS]]     default 16000 12000 24
# ROUNDS=n (default 7) rounds; NO_FLOOR=1 skips cjpeg and its PPM files (for
# sizes whose PPMs would not fit).
# Needs: libjpeg-turbo-progs (cjpeg), GNU time, strace, git (for REF). Work
# files go to $BENCH_DIR (default /tmp/bmp2pyr-bench), about 1.5 GB for the
# default size.
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-16000}
height=${2:-12000}
bits=${3:-24}
rounds=${ROUNDS:-${RUNS:-7}}
work=${BENCH_DIR:-/tmp/bmp2pyr-bench}
mkdir -p "$work"

build=build-bench
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF -DBMP2PYR_BENCH=ON \
  -DBMP2PYR_APP=OFF >/dev/null
cmake --build $build --target pyrtool bmp_to_ppm >/dev/null
pyrtool=$build/cli/pyrtool

refs=()
if [ -n "${REF:-}" ]; then
  . bench/lib/ref_build.bash
  for commit in $REF; do
    build_ref "$commit" "$work/ref-$commit-build" pyrtool -DBMP2PYR_BENCH=OFF -DBMP2PYR_APP=OFF
    refs+=("$commit")
  done
fi

src=$work/sample-${width}x${height}-${bits}.bmp
[ -f "$src" ] || "$pyrtool" sample "$src" --width "$width" --height "$height" --bits "$bits" >/dev/null
floor=${NO_FLOOR:+skip}
if [ -z "$floor" ]; then
  [ -f "$src.full.ppm" ] || $build/bench/bmp_to_ppm "$src" "$src.full.ppm" 1
  [ -f "$src.half.ppm" ] || $build/bench/bmp_to_ppm "$src" "$src.half.ppm" 2
  cat "$src.full.ppm" "$src.half.ppm" >/dev/null  # the same warm page cache for all
fi
cat "$src" >/dev/null

. bench/lib/best_of.bash
. bench/lib/in_turns.bash

# The same settings for every build: cell and quality are the defaults of
# all releases, the resampling is named as older releases had no "auto".
# A folder of its own for each source: a conversion refuses a folder made
# from another source.
out=(--out "$work/pyramid-${width}x${height}-${bits}" --quiet --cell 110 --quality 50)
add_command "this, jobs 1" "$pyrtool" convert "$src" "${out[@]}" --jobs 1 --resample nearest
add_command "this, jobs 2" "$pyrtool" convert "$src" "${out[@]}" --jobs 2 --resample nearest
for commit in "${refs[@]}"; do
  bin=$work/ref-$commit-build/cli/pyrtool
  # Releases before --resample took every second pixel, as nearest does.
  nearest=()
  "$bin" convert --help | grep -q -- --resample && nearest=(--resample nearest)
  for jobs in 1 2; do
    add_command "$commit, jobs $jobs" "$bin" convert "$src" "${out[@]}" --jobs $jobs "${nearest[@]}"
  done
done
add_command "average, jobs 1" "$pyrtool" convert "$src" "${out[@]}" --jobs 1 --resample average
add_command "average, jobs 2" "$pyrtool" convert "$src" "${out[@]}" --jobs 2 --resample average
if [ -z "$floor" ]; then
  cjpeg_both() {
    cjpeg -quality 50 -sample 2x2 -dct int -baseline -outfile /dev/null "$src.full.ppm"
    cjpeg -quality 50 -sample 2x2 -dct int -baseline -outfile /dev/null "$src.half.ppm"
  }
  export -f cjpeg_both
  export src
  add_command "floor (cjpeg)" bash -c cjpeg_both
fi
run_in_turns "$rounds"
if [ -n "${COLD:-}" ]; then
  read -r cold2 _ < <(EVICT=1 best_of "$rounds" "$pyrtool" convert "$src" "${out[@]}" --jobs 2 --resample nearest)
  read -r coldread _ < <(EVICT=1 best_of "$rounds" dd if="$src" of=/dev/null bs=8M status=none)
  cat "$src" >/dev/null
fi

# Bytes read from the source: every read of the file the conversion opened.
strace -f -qq -e trace=openat,read,pread64 -o "$work/strace" \
  "$pyrtool" convert "$src" "${out[@]}" --jobs 2 >/dev/null
source_read=$(awk -v path="$src" '
  index($0, "\"" path "\"") && /openat/ { split($0, r, "= "); fd = r[2] + 0 }
  fd != "" && ($2 ~ "^pread64\\(" fd "," || $2 ~ "^read\\(" fd ",") { split($0, r, "= "); n += r[2] }
  END { print n + 0 }' "$work/strace")

echo "machine:   $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "source:    ${width} x ${height}, ${bits}-bit, $(du -h "$src" | cut -f1), ${rounds} rounds${REF:+, REF $REF}"
print_turns "floor (cjpeg)"
if [ -n "${COLD:-}" ]; then
  awk -v a="$cold2" -v b="$coldread" 'BEGIN {
    printf "cold:      jobs 2 %s s, sequential read %s s, ratio %.2f (source evicted before each run)\n", a, b, a / b }'
fi
size=$(stat -c %s "$src")
awk -v r="$source_read" -v s="$size" 'BEGIN {
  printf "read:      %.0f bytes of the source'\''s %.0f (%.3f x its size)\n", r, s, r / s }'
