#!/bin/sh
# Writes seed inputs for level_reader_fuzz: small real pyramids (colour,
# grey, lzw, one tile), each level file after the other as the target splits
# them. Usage: fuzz/level_reader_seeds.sh PYRTOOL SEED_FOLDER
set -eu
pyrtool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seeds=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/b2p_seeds_XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$seeds"
"$pyrtool" sample "$work/a.bmp" --width 70 --height 53 >/dev/null
"$pyrtool" sample "$work/b.bmp" --width 41 --height 33 --bits 8 >/dev/null
n=0
for args in "a.bmp --cell 16" "a.bmp --cell 8 --gray" "b.bmp --cell 10 --compression lzw --allow-empty-tiles" \
            "b.bmp --cell 9 --compression select" "b.bmp --cell 0"; do
  n=$((n + 1))
  rm -rf "$work/out"
  # shellcheck disable=SC2086
  (cd "$work" && "$pyrtool" convert $args --out out --quality 20 --resample nearest --quiet >/dev/null)
  (cd "$work/out" && ls -- *.pyr | sort -n | xargs cat) >"$seeds/pyramid-$n"
done
echo "$n seeds in $seeds"
