#!/bin/sh
# pyrtool-man.sh PYRTOOL OUT: the man page pyrtool(1), made by help2man from
# `pyrtool --help` with every command's own --help as a section, so that
# the page says what the program says and cannot fall behind it.
set -eu
pyrtool=$1
out=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT
{
  echo "[COMMANDS]"
  for cmd in $("$pyrtool" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }'); do
    echo ".SS pyrtool $cmd"
    echo ".nf"
    # Lines starting with "." or "'" would be read as requests.
    "$pyrtool" "$cmd" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
  done
  cat "$(dirname "$0")/pyrtool.h2m"
} >"$include"
help2man --no-info --no-discard-stderr --section=1 --source="bmp2pyr" \
  --name="turn raster images (BMP, TIFF, PNG, JPEG) into JPEG tile pyramids, check, repair and read them" \
  --include="$include" "$pyrtool" >"$out"
