# Sourced by the pyrtool checks: $pyrtool from the first argument, a scratch
# folder $dir removed at exit, and fail/finish to count and report failures.
set -u
pyrtool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/b2p_cli_XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE COMMAND...: runs it, keeps stdout in $dir/out and stderr in $dir/err.
expect() {
  want=$1
  shift
  "$@" >"$dir/out" 2>"$dir/err" </dev/null
  got=$?
  [ "$got" = "$want" ] || fail "exit $got, expected $want: $*: $(cat "$dir/err")"
}

# finish NAME: the verdict, as the exit status and a last line.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures failure(s)" >&2
    exit 1
  fi
  echo "$1: all checks passed"
}
