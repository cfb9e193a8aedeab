# shellcheck shell=bash
# Sourced by bench/*.sh: sets $pyrtool to $PYRTOOL when given (a Release
# build made elsewhere), else builds pyrtool in build-bench (Release, no
# tests, no windows) and points there. Run from the source tree's root.
pyrtool=${PYRTOOL:-}
if [ -z "$pyrtool" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF \
    -DBMP2PYR_BENCH=ON -DBMP2PYR_APP=OFF >/dev/null
  cmake --build build-bench --target pyrtool >/dev/null
  pyrtool=$PWD/build-bench/cli/pyrtool
fi
