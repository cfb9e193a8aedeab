#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 600) from its corpus in fuzz/corpus/<target>/, then merges what it found
# back into that corpus, minimised. A crash fails the script and leaves the
# reproducer in fuzz/crashes/.
#   fuzz/run.sh [SECONDS]
# SEEDS=1 first adds the seed inputs (make_seeds) to the corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
. scripts/packages.sh
ensure_packages clang cmake ninja-build libjpeg62-turbo-dev libpng-dev libtiff-dev libgeotiff-dev libproj-dev
jobs=$(nproc 2>/dev/null || echo 2)

# Asserts stay on (no -DNDEBUG): fuzzing is where they pay.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DBMP2PYR_FUZZ=ON -DBMP2PYR_TESTS=OFF -DBMP2PYR_APP=OFF \
  -DBMP2PYR_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null
if [ -n "${SEEDS:-}" ]; then
  build-fuzz/fuzz/make_seeds fuzz/corpus
  fuzz/level_reader_seeds.sh build-fuzz/cli/pyrtool fuzz/corpus/level_reader_fuzz
  mkdir -p fuzz/corpus/tiff_source_fuzz
  build-fuzz/fuzz/make_tiff_seeds fuzz/corpus/tiff_source_fuzz
  mkdir -p fuzz/corpus/bmp_source_fuzz
  build-fuzz/fuzz/make_bmp_seeds fuzz/corpus/bmp_source_fuzz
  build-fuzz/fuzz/png_jpeg_seeds fuzz/corpus
fi

mkdir -p fuzz/crashes
status=0
for target in convert_fuzz info_fuzz level_reader_fuzz dataset_fuzz bmp_source_fuzz tiff_source_fuzz \
    png_source_fuzz jpeg_source_fuzz source_record_fuzz web_request_fuzz world_file_fuzz georef_file_fuzz \
    geotiff_keys_fuzz; do
  corpus=fuzz/corpus/$target
  found=$(mktemp -d)
  mkdir -p "$corpus"
  echo "== $target, $seconds s"
  # New inputs go to a folder of their own; the corpus stays as committed
  # until the merge below. 2 GiB of memory, resident or in one allocation, is
  # far past what any seed-sized input needs: past it, a bomb fails the run.
  if ! build-fuzz/fuzz/$target "$found" "$corpus" -max_total_time="$seconds" -max_len=16384 \
      -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=2048 -artifact_prefix=fuzz/crashes/ -print_final_stats=1 \
      2>"$found.log"; then
    grep -E "ERROR|SUMMARY|Test unit written" "$found.log" >&2 || tail -20 "$found.log" >&2
    echo "$target: crashed; the reproducer is in fuzz/crashes/" >&2
    status=1
  fi
  grep -E "DONE|stat::number_of_executed_units" "$found.log" || true
  # Keep the corpus small: only inputs that add coverage.
  merged=$(mktemp -d)
  build-fuzz/fuzz/$target -merge=1 "$merged" "$corpus" "$found" >/dev/null 2>&1 || true
  if [ -n "$(ls -A "$merged")" ]; then
    rm -rf "$corpus"
    mv "$merged" "$corpus"
  else
    rm -rf "$merged"
  fi
  echo "$target: corpus $(ls "$corpus" | wc -l) files, $(du -sk "$corpus" | cut -f1) KiB"
  rm -rf "$found" "$found.log"
done
exit $status
