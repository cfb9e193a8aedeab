#!/bin/sh
# pyrtool-man.sh PYRTOOL OUT: the man page pyrtool(1), made by help2man from
# `pyrtool --help` with every command's own --help as a section, so that
# the page says what the program says and cannot fall behind it.
set -eu
pyrtool=$1
out=$2
include=$(mktemp)
# The help's long lines cut at word boundaries to 92 columns, which the page's
# indent of 7 keeps within 100 on a terminal; an option's description goes on
# in its own column (30, where CLI11 puts it), other text at its own indent.
wrap() {
  awk -v width=92 '
    length($0) <= width { print; next }
    {
      line = $0
      match(line, /^ */)
      indent = RLENGTH
      if (indent > 0 && substr(line, 1, 2) == "  ") indent = 30
      pad = sprintf("%" indent "s", "")
      while (length(line) > width) {
        cut = width + 1
        while (cut > indent + 1 && substr(line, cut, 1) != " ") cut--
        if (cut <= indent + 1) break
        print substr(line, 1, cut - 1)
        rest = substr(line, cut + 1)
        sub(/^ +/, "", rest)
        line = pad rest
      }
      print line
    }'
}
trap 'rm -f "$include"' EXIT
{
  echo "[COMMANDS]"
  for cmd in $("$pyrtool" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }'); do
    echo ".SS pyrtool $cmd"
    echo ".nf"
    # Lines starting with "." or "'" would be read as requests.
    "$pyrtool" "$cmd" --help | wrap | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
  done
  cat "$(dirname "$0")/pyrtool.h2m"
} >"$include"
help2man --no-info --no-discard-stderr --section=1 --source="bmp2pyr" \
  --name="turn raster images (BMP, TIFF, PNG, JPEG) into JPEG tile pyramids, check, repair and read them" \
  --include="$include" "$pyrtool" >"$out"
