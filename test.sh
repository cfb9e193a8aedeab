#!/usr/bin/env bash
# Builds everything and runs every test: once as built for use, then the
# core and pyrtool again with AddressSanitizer and UndefinedBehaviorSanitizer,
# the pyramid tests (the parallel encoder's among them) with
# ThreadSanitizer, and each fuzz target for a short while from its corpus
# (FUZZ_SECONDS, default 30; 0 skips them).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BMP2PYR_BUILD_PACKAGES $BMP2PYR_TEST_PACKAGES ${BMP2PYR_APP_PACKAGES:-}
# shellcheck disable=SC2086
command -v npm >/dev/null 2>&1 || ensure_packages $BMP2PYR_NODE_PACKAGES
(cd tests/web && npm ci --no-audit --no-fund)
jobs=$(nproc 2>/dev/null || echo 2)

# The scripts a user runs, and the benchmarks' sourced helpers, parse (none
# of the tests runs run.sh itself).
for script in run.sh fuzz/run.sh bench/*.sh bench/lib/*.bash app/screenshot.sh viewer/screenshot.sh; do
  bash -n "$script"
done

echo "== build and test (Release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=ON -DBMP2PYR_PACKAGE=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest.log

# The sanitizer builds leave out the window: Qt is not built with them.
echo "== build and test with ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBMP2PYR_SANITIZE=ON \
  -DBMP2PYR_TESTS=ON -DBMP2PYR_BENCH=OFF -DBMP2PYR_APP=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee build-asan/ctest.log

echo "== pyramid tests with ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBMP2PYR_TSAN=ON \
  -DBMP2PYR_TESTS=ON -DBMP2PYR_BENCH=OFF -DBMP2PYR_APP=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target pyramid_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/pyramid_tests | tee build-tsan/gtest.log

# A target that stops building or crashes on its corpus fails the run.
if [ "${FUZZ_SECONDS:-30}" != 0 ]; then
  echo "== fuzz targets, ${FUZZ_SECONDS:-30} s each"
  fuzz/run.sh "${FUZZ_SECONDS:-30}"
fi

# One closing line over the three runs (only reached when all passed).
release=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build/ctest.log)
asan=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build-asan/ctest.log)
tsan=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\..*/\1/p' build-tsan/gtest.log)
echo "tests: $((release + asan + tsan)) passed, 0 failed"
