#!/bin/sh
# The Debian package as a user gets it: built by CPack from this build,
# unpacked (never installed) into a scratch folder, its files there, its
# pyrtool running, lintian without errors, every option of every command in
# the man page, and the completion completing.
# Usage: package_test.sh BUILD_DIR
. "$(dirname "$0")/cli_harness.sh" "$1/cli/pyrtool"
build=$1
# (sh's "." passes no arguments: the harness took $1, the build folder.)
pyrtool=$build/cli/pyrtool

(cd "$build" && cpack -G DEB) >"$dir/cpack.log" 2>&1 || fail "cpack: $(tail -5 "$dir/cpack.log")"
deb=$(ls "$build"/bmp2pyr_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { fail "no package built"; finish package; }
dpkg-deb -x "$deb" "$dir/root" || fail "dpkg-deb -x"

want="usr/bin/pyrtool usr/share/man/man1/pyrtool.1.gz usr/share/bash-completion/completions/pyrtool
usr/share/doc/bmp2pyr/copyright usr/share/doc/bmp2pyr/changelog.gz usr/share/doc/bmp2pyr/README.md
usr/share/bmp2pyr/web/vendor/openseadragon/openseadragon.js
usr/share/bmp2pyr/web/vendor/leaflet/leaflet-src.js usr/share/bmp2pyr/web/vendor/leaflet/leaflet.css
usr/share/bmp2pyr/web/vendor/pmtiles/pmtiles.js"
[ -x "$build/app/bmp2pyr" ] && want="$want usr/bin/bmp2pyr usr/share/man/man1/bmp2pyr.1.gz
usr/share/applications/bmp2pyr.desktop usr/share/icons/hicolor/scalable/apps/bmp2pyr.svg"
[ -x "$build/viewer/pyrview" ] && want="$want usr/bin/pyrview usr/share/man/man1/pyrview.1.gz
usr/share/applications/pyrview.desktop usr/share/mime/packages/bmp2pyr-level.xml"
for f in $want; do
  [ -e "$dir/root/$f" ] || fail "missing from the package: $f"
done
"$dir/root/usr/bin/pyrtool" --version >"$dir/out" 2>&1 || fail "unpacked pyrtool --version: $(cat "$dir/out")"
grep -q '^pyrtool [0-9]' "$dir/out" || fail "unpacked pyrtool --version said: $(cat "$dir/out")"

# The control data says what the programs read and what the completion needs.
dpkg-deb -f "$deb" Description Recommends Depends >"$dir/control"
grep -q 'BMP, TIFF and BigTIFF, PNG, JPEG' "$dir/control" && ! grep -q '24-bit' "$dir/control" ||
  fail "package description: $(cat "$dir/control")"
grep -qx 'Recommends: bash-completion' "$dir/control" || fail "package recommends: $(cat "$dir/control")"
# PROJ and libgeotiff are loaded only when a map needs them, and
# libmicrohttpd only by serve, so no linking names them: the package must.
for lib in libproj libgeotiff libmicrohttpd; do
  grep '^Depends:' "$dir/control" | grep -q "$lib[0-9]" || fail "package depends lacks $lib: $(cat "$dir/control")"
done

if command -v lintian >/dev/null 2>&1; then
  lintian "$deb" >"$dir/lintian" 2>&1
  grep '^E:' "$dir/lintian" && fail "lintian reports errors"
fi

# Every option each command's --help lists is in the man page.
zcat "$dir/root/usr/share/man/man1/pyrtool.1.gz" | sed 's/\\-/-/g' >"$dir/page"
for cmd in $("$pyrtool" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }'); do
  for opt in $("$pyrtool" "$cmd" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$opt" "$dir/page" || fail "man page: $cmd $opt missing"
  done
  grep -q "pyrtool $cmd" "$dir/page" || fail "man page: no section for $cmd"
done

# The page fits 100 columns, points to the README where it is installed and
# names the viewer.
MANWIDTH=100 man -l "$dir/root/usr/share/man/man1/pyrtool.1.gz" 2>/dev/null >"$dir/shown"
[ -s "$dir/shown" ] || fail "man -l pyrtool.1.gz showed nothing"
awk 'length > 100 { print; bad = 1 } END { exit bad }' "$dir/shown" >"$dir/wide" ||
  fail "man page lines past 100 columns: $(cat "$dir/wide")"
grep -q '/usr/share/doc/bmp2pyr/README.md' "$dir/page" || fail "man page: no path to the README"
grep -q '^\.BR pyrview (1)' "$dir/page" || fail "man page: SEE ALSO lacks pyrview(1)"

# Likewise for the viewer.
if [ -x "$build/viewer/pyrview" ]; then
  zcat "$dir/root/usr/share/man/man1/pyrview.1.gz" | sed 's/\\-/-/g' >"$dir/viewer-page"
  for opt in $(QT_QPA_PLATFORM=offscreen "$build/viewer/pyrview" --help 2>/dev/null |
               grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$opt" "$dir/viewer-page" || fail "pyrview man page: $opt missing"
  done
fi

# The completion, loaded in a bash of its own, completes commands, words
# and options.
complete_line() {
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pyrtool; echo "${COMPREPLY[*]}"' \
    _ "$dir/root/usr/share/bash-completion/completions/pyrtool" "$@"
}
[ "$(complete_line pyrtool con)" = convert ] || fail "completion of 'pyrtool con': $(complete_line pyrtool con)"
[ "$(complete_line pyrtool convert x.bmp --resample a)" = "auto average" ] || fail "completion of --resample"
[ "$(complete_line pyrtool convert x.bmp --ov)" = --overwrite ] || fail "completion of --overwrite"
[ "$(complete_line pyrtool convert x.bmp --compression l)" = lzw ] || fail "completion of --compression"
[ "$(complete_line pyrtool repair --no)" = --no-wait ] || fail "completion of repair options"
[ "$(complete_line pyrtool se)" = serve ] || fail "completion of 'pyrtool se'"
[ "$(complete_line pyrtool export pyr --format p)" = pmtiles ] || fail "completion of export --format"
[ "$(complete_line pyrtool export pyr --with)" = --with-viewer ] || fail "completion of --with-viewer"
[ "$(complete_line pyrtool serve tiles --th)" = --threads ] || fail "completion of serve options"
finish package
