# Sourced by run.sh and test.sh: makes sure the Debian packages the build
# needs are installed. As root it installs what is missing with apt-get;
# otherwise it names the packages and stops.

# Build: compiler, CMake, Ninja, libjpeg-turbo (jpeg62 API), CLI11, JSON,
# libpng and libtiff for the pictures pyrtool extract writes, and
# libmicrohttpd for pyrtool serve; libgeotiff and PROJ for the georeferencing
# of maps (GeoTIFF keys, coordinate systems).
BMP2PYR_BUILD_PACKAGES="g++ cmake ninja-build pkg-config libjpeg62-turbo-dev libcli11-dev nlohmann-json3-dev libpng-dev libtiff-dev libmicrohttpd-dev libgeotiff-dev libproj-dev"
# Tests: GoogleTest; strace for the check that files are synced before they
# are renamed (and for the injected faults); GNU time for a command's peak
# memory; help2man (man pages), dpkg-dev (dpkg-shlibdeps) and lintian for
# the Debian package; curl, the client of the pyrtool serve tests,
# chromium, the browser that loads its viewer pages, and GNU parallel, which
# runs a batch in two processes as the README shows. (wrk and nginx-light,
# the load and the reference server of bench/serve_bench.sh, are installed
# by that benchmark.)
BMP2PYR_TEST_PACKAGES="libgtest-dev strace time help2man dpkg-dev lintian curl chromium parallel"
# Node and npm read the exports back with the pmtiles package (tests/web,
# installed there by npm ci); a machine that has node from elsewhere keeps it.
BMP2PYR_NODE_PACKAGES="nodejs npm"
# The Debian package (./run.sh package).
BMP2PYR_PACKAGE_PACKAGES="help2man dpkg-dev"
# The window (app/), its QtTest tests and the screenshot: Qt 6 Widgets and
# QtTest (qt6-base-dev), the xcb and offscreen platform plugins (libqt6gui6),
# and fonts with Cyrillic letters for "готово" and "Сохранить": Liberation
# Sans has the widths of the window's classic dialog font, DejaVu Sans is the
# fallback.
BMP2PYR_APP_PACKAGES="qt6-base-dev libqt6gui6 fonts-liberation2 fonts-dejavu-core"

ensure_packages() {
  missing=""
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $pkg"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
  else
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install$missing" >&2
    exit 1
  fi
}
