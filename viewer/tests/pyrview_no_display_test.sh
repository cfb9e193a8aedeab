#!/bin/sh
# pyrview's command line where no display is: --version and --help answer,
# two pyramids are a usage error; none of them opens a window.
# Usage: pyrview_no_display_test.sh PATH_TO_PYRVIEW
. "$(dirname "$0")/../../tests/cli_harness.sh"
pyrview=$pyrtool
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

expect 0 "$pyrview" --version
grep -q "^pyrview [0-9]" "$dir/out" || fail "--version: $(cat "$dir/out")"
expect 0 "$pyrview" --help
grep -q "A pyramid folder, or one of its level files" "$dir/out" || fail "--help: $(cat "$dir/out")"
expect 2 "$pyrview" "$dir/a" "$dir/b"
grep -q "^pyrview: opens one pyramid; 2 were named" "$dir/err" || fail "two pyramids: $(cat "$dir/err")"
expect 2 "$pyrview" --no-such-option
finish pyrview_no_display
