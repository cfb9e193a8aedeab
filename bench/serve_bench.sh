#!/usr/bin/env bash
# pyrtool serve against nginx serving the same tiles exploded into an XYZ
# folder tree (static files, sendfile, keep-alive), with wrk on the same
# machine: random tiles of every zoom, each server for the same time, taking
# turns. Reports requests/s, p50/p99 latency and each server's peak RSS; a
# pass with If-None-Match (the 304 rate); and a run at 512 connections.
#   bench/serve_bench.sh [WIDTH HEIGHT]   (default 16000 12000, cell 256)
# SECONDS_EACH (default 10), ROUNDS (default 2), CONNECTIONS (default 64),
# THREADS (the server threads and nginx workers, default 2), BENCH_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
width=${1:-16000}
height=${2:-12000}
seconds=${SECONDS_EACH:-10}
rounds=${ROUNDS:-2}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
work=${BENCH_DIR:-/tmp/bmp2pyr-serve-bench}
. scripts/packages.sh
ensure_packages wrk nginx-light curl
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBMP2PYR_TESTS=OFF \
  -DBMP2PYR_APP=OFF >/dev/null
cmake --build build-bench --target pyrtool >/dev/null
pyrtool=$PWD/build-bench/cli/pyrtool
mkdir -p "$work"
if [ ! -f "$work/city/1.pyr" ]; then
  "$pyrtool" sample "$work/city.bmp" --width "$width" --height "$height" >/dev/null
  "$pyrtool" convert "$work/city.bmp" --out "$work/city" --cell 256 --quiet
fi

serve_pid=""
nginx_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

"$pyrtool" serve "$work/city" --port 0 --threads "$threads" >"$work/serve.out" &
serve_pid=$!
for _ in $(seq 100); do grep -q "^pyrtool serve: " "$work/serve.out" && break; sleep 0.1; done
serve_url=$(sed -n 's|^pyrtool serve: \(http://[0-9.:]*\)/ .*|\1|p' "$work/serve.out")

# Every XYZ tile, by the TileJSON's zooms and the picture's size.
json=$(curl -s "$serve_url/xyz/city/tilejson.json")
minzoom=$(echo "$json" | sed -n 's/.*"minzoom": \([0-9]*\).*/\1/p')
maxzoom=$(echo "$json" | sed -n 's/.*"maxzoom": \([0-9]*\).*/\1/p')
edge=$(echo "$json" | sed -n 's/.*"tileSize": \([0-9]*\).*/\1/p')
: >"$work/paths"
for ((z = minzoom; z <= maxzoom; z++)); do
  span=$((edge << (maxzoom - z)))
  for ((y = 0; y * span < height; y++)); do
    for ((x = 0; x * span < width; x++)); do
      echo "/xyz/city/$z/$x/$y.jpg" >>"$work/paths"
    done
  done
done
echo "$(wc -l <"$work/paths") tiles, zooms $minzoom to $maxzoom, edge $edge"

# The same tiles as files, fetched once from the server.
if [ ! -f "$work/www/.complete" ]; then
  rm -rf "$work/www"
  awk -v u="$serve_url" -v w="$work/www" '{ print "url = \"" u $0 "\"\noutput = \"" w $0 "\"" }' \
    "$work/paths" >"$work/curl.cfg"
  curl -s --create-dirs -K "$work/curl.cfg"
  chmod -R a+rX "$work/www"  # nginx's workers run as another user under root
  touch "$work/www/.complete"
fi
echo "exploded: $(find "$work/www" -name '*.jpg' | wc -l) files, $(du -sh "$work/www" | cut -f1)"

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 2048; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  types { image/jpeg jpg; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
sleep 0.5
nginx_url=http://127.0.0.1:$nginx_port

# ETags for the second pass, as each server gives them.
for server in serve nginx; do
  url=${server}_url
  awk -v u="${!url}" '{ print "url = \"" u $0 "\"\noutput = \"/dev/null\"" }' "$work/paths" \
    >"$work/head.cfg"
  curl -s -I -K "$work/head.cfg" -w '%{url_effective} %header{etag}\n' |
    sed "s|^${!url}||" >"$work/paths.$server"
done

peak_rss() {  # KiB: the process and its children (nginx's workers)
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo $total
}

run() {  # NAME URL CONNECTIONS [etag]
  local out
  out=$(wrk -t2 -c"$3" -d"${seconds}s" --timeout 10s --latency -s bench/serve_wrk.lua "$2" -- \
    "$work/paths.$1" "${4:-}")
  printf '%-6s c=%-4s %-5s %10s req/s  p50 %8s  p99 %8s  %s%s\n' "$1" "$3" "${4:-}" \
    "$(echo "$out" | awk '/Requests\/sec/ { print $2 }')" \
    "$(echo "$out" | awk '$1 == "50%" { print $2 }')" \
    "$(echo "$out" | awk '$1 == "99%" { print $2 }')" \
    "$(echo "$out" | grep '^statuses')" \
    "$(echo "$out" | grep -E 'Socket errors|Non-2xx' | tr '\n' ' ' | sed 's/^/  /')"
}

for ((round = 1; round <= rounds; round++)); do
  run serve "$serve_url" "$connections"
  run nginx "$nginx_url" "$connections"
done
run serve "$serve_url" "$connections" etag
run nginx "$nginx_url" "$connections" etag
run serve "$serve_url" 512
run nginx "$nginx_url" 512
echo "peak RSS: pyrtool serve $(($(peak_rss "$serve_pid") / 1024)) MiB, nginx (master and workers) $(($(peak_rss "$nginx_pid") / 1024)) MiB"
