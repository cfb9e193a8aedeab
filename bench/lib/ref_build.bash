# shellcheck shell=bash
# Sourced by bench/*.sh, not run on its own (. bench/lib/ref_build.bash).
# build_ref COMMIT BUILD_DIR TARGET [CMAKE OPTION...]: builds TARGET of
# COMMIT (Release, no tests) in BUILD_DIR, from a worktree next to it
# (BUILD_DIR with -src for -build) that is removed again. Needs git.
# Files named in REF_OVERLAY are taken from this tree instead (a benchmark's
# own driver, say, so that only the code it measures differs).
build_ref() {
  local commit=$1 build=$2 target=$3 src="${2%-build}-src"
  shift 3
  rm -rf "$src"
  git worktree add -f --detach "$src" "$commit" >/dev/null 2>&1
  local file
  for file in ${REF_OVERLAY:-}; do cp "$file" "$src/$file"; done
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF "$@" \
    >/dev/null
  cmake --build "$build" --target "$target" >/dev/null
  git worktree remove --force "$src"
}
