#!/bin/sh
# pyrtool serve as an HTTP client meets it (curl): a table of requests and
# the statuses and headers they get, conditional and ranged requests, a
# folder that goes and comes back, the command's own errors. (The pixels,
# commits and slow clients are checked by serve_tests.)
# Usage: pyrtool_serve_test.sh PATH_TO_PYRTOOL
. "$(dirname "$0")/cli_harness.sh"

expect 0 "$pyrtool" sample "$dir/city.bmp" --width 1000 --height 700
expect 0 "$pyrtool" convert "$dir/city.bmp" --out "$dir/city" --quiet
cp -r "$dir/city" "$dir/other"
mkdir "$dir/two" && cp -r "$dir/city" "$dir/two/city"

# The command's refusals: exit 2 for a wrong command line, 1 for a folder
# without levels.
expect 2 "$pyrtool" serve
expect 2 "$pyrtool" serve "$dir/city" --threads 0
mkdir "$dir/empty"
expect 1 "$pyrtool" serve "$dir/empty" --port 0
grep -q "^pyrtool: $dir/empty: no level files" "$dir/err" || fail "empty folder: $(cat "$dir/err")"
expect 1 "$pyrtool" serve "$dir/city" --bind nowhere --port 0
expect 1 "$pyrtool" serve "$dir/nothing-here" --port 0
grep -q "^pyrtool: $dir/nothing-here: cannot open" "$dir/err" || fail "missing path: $(cat "$dir/err")"

# Started on a free port, stopped (and killed, if need be) at the end.
server=""
stop_server() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  sleep 0.2
  [ -n "$server" ] && kill -9 "$server" 2>/dev/null
  server=""
}
trap 'stop_server; rm -rf "$dir"' EXIT
"$pyrtool" serve "$dir/city" "$dir/city/2.pyr" "$dir/two/city" "$dir/other" --port 0 --log \
  >"$dir/serve.out" 2>"$dir/serve.err" &
server=$!
tries=0
until grep -q "^pyrtool serve: " "$dir/serve.out" 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -gt 100 ] && break
  sleep 0.1
done
url=$(sed -n 's|^pyrtool serve: \(http://127.0.0.1:[0-9]*\)/ (4 pyramids; Ctrl-C stops)$|\1|p' "$dir/serve.out")
[ -n "$url" ] || { fail "no summary line: $(cat "$dir/serve.out" "$dir/serve.err")"; finish pyrtool_serve; }
# Each pyramid by its folder's name, clashes numbered; the level file
# stands for its folder.
grep -q "^  city  $url/view/city$" "$dir/serve.out" || fail "summary: $(cat "$dir/serve.out")"
grep -q "^  city-2  $url/view/city-2$" "$dir/serve.out" || fail "summary: $(cat "$dir/serve.out")"
grep -q "^  city-3  $url/view/city-3$" "$dir/serve.out" || fail "summary: $(cat "$dir/serve.out")"
grep -q "^  other  $url/view/other$" "$dir/serve.out" || fail "summary: $(cat "$dir/serve.out")"

# request METHOD PATH [CURL OPTIONS...]: headers in $dir/h, body in $dir/b,
# status in $status.
request() {
  method=$1
  path=$2
  shift 2
  rm -f "$dir/b" "$dir/h"
  touch "$dir/b"
  if [ "$method" = HEAD ]; then
    set -- -I "$@"
  else
    set -- -X "$method" "$@"
  fi
  status=$(curl -s --max-time 10 --path-as-is -o "$dir/b" -D "$dir/h" -w '%{http_code}' "$@" \
    "$url$path")
}
header() { tr -d '\r' <"$dir/h" | sed -n "s/^$1: //Ip" | head -n 1; }

# METHOD PATH STATUS CONTENT-TYPE
while read -r method path want type; do
  request "$method" "$path"
  [ "$status" = "$want" ] || fail "$method $path: $status, expected $want"
  type=$(echo "$type" | tr _ " ")
  [ "$type" = - ] || [ "$(header Content-Type)" = "$type" ] ||
    fail "$method $path: Content-Type $(header Content-Type)"
  [ "$(header Access-Control-Allow-Origin)" = "*" ] || fail "$method $path: no CORS"
  # No path of the machine in any answer.
  ! grep -q "$dir" "$dir/b" "$dir/h" || fail "$method $path: names a path"
done <<'TABLE'
GET / 200 text/html;_charset=utf-8
GET /iiif/city/info.json 200 -
GET /iiif/city/0,0,110,110/110,110/0/default.jpg 200 image/jpeg
GET /iiif/city/990,0,10,110/10,110/0/default.jpg 200 image/jpeg
GET /iiif/city/0,0,440,440/110,110/0/default.jpg 200 image/jpeg
GET /iiif/city/full/250,175/0/default.jpg 200 image/jpeg
GET /iiif/city/full/max/0/default.jpg 200 image/jpeg
GET /iiif/city-2/0,0,220,220/110,110/0/default.jpg 200 image/jpeg
GET /iiif/city/1000,0,110,110/110,110/0/default.jpg 404 -
GET /iiif/city/5,0,110,110/110,110/0/default.jpg 400 -
GET /iiif/city/0,0,110,110/110,110/90/default.jpg 400 -
GET /iiif/city/0,0,110,110/110,110/0/gray.jpg 400 -
GET /iiif/city/0,0,110,110/110,110/0/default.png 400 -
GET /iiif/city/pct:0,0,10,10/110,110/0/default.jpg 400 -
GET /iiif/city/0,0,110,110/!110,110/0/default.jpg 400 -
GET /iiif/nowhere/info.json 404 -
GET /xyz/city/tilejson.json 200 application/json
GET /xyz/city/4/0/0.jpg 200 image/jpeg
GET /xyz/city/4/9/6.jpg 200 image/jpeg
GET /xyz/city/2/2/1.jpg 200 image/jpeg
GET /xyz/city/4/10/0.jpg 404 -
GET /xyz/city/4/0/7.jpg 404 -
GET /xyz/city/5/0/0.jpg 404 -
GET /xyz/city/1/0/0.jpg 404 -
GET /xyz/city/4/0/0.png 400 -
GET /xyz/city/4/-1/0.jpg 400 -
GET /xyz/city/z/0/0.jpg 400 -
GET /pyr/city/levels.json 200 application/json
GET /pyr/city/1/0 200 application/octet-stream
GET /pyr/city/1/69 200 application/octet-stream
GET /pyr/city/1/70 404 -
GET /pyr/city/4/0 404 -
GET /pyr/city/x/0 400 -
GET /pyr/..%2f..%2fetc/1/0 404 -
GET /pyr/../../etc/passwd 404 -
GET /pyr/%2e%2e/1/0 404 -
GET /web/../../../etc/passwd 404 -
GET /web/openseadragon.js 200 text/javascript
GET /web/leaflet.js 200 text/javascript
GET /web/leaflet.css 200 text/css
GET /view/city 200 text/html;_charset=utf-8
GET /map/city 200 text/html;_charset=utf-8
GET /view/nowhere 404 -
GET /nothing/here 404 -
POST /xyz/city/4/0/0.jpg 405 -
PUT / 405 -
DELETE /pyr/city/1/0 405 -
OPTIONS / 405 -
HEAD /xyz/city/4/0/0.jpg 200 image/jpeg
TABLE
# (The table's "_" stands for a space.)

# HEAD: the headers of GET, no body.
request GET /xyz/city/4/1/1.jpg
get_length=$(header Content-Length)
get_etag=$(header ETag)
request HEAD /xyz/city/4/1/1.jpg
[ "$(header Content-Length)" = "$get_length" ] || fail "HEAD Content-Length $(header Content-Length)"
[ "$(header ETag)" = "$get_etag" ] || fail "HEAD ETag"
# A body after HEAD would be read as the next response on the connection.
curl -s --max-time 10 -I -o /dev/null "$url/xyz/city/4/1/1.jpg" --next -s --max-time 10 \
  -o "$dir/b2" "$url/pyr/city/1/69" 2>"$dir/curl.err"
expect 0 "$pyrtool" extract "$dir/city" --tile 69 --out "$dir/t69.jpg"
cmp -s "$dir/b2" "$dir/t69.jpg" || fail "the request after a HEAD: $(cat "$dir/curl.err")"

# ETag and If-None-Match: 304 for tiles and documents, 200 for another tag.
for path in /xyz/city/4/1/1.jpg /xyz/city/2/2/1.jpg /iiif/city/0,0,110,110/110,110/0/default.jpg \
  /pyr/city/1/3 /iiif/city/info.json /xyz/city/tilejson.json; do
  request GET "$path"
  etag=$(header ETag)
  case "$etag" in \"*\") ;; *) fail "$path: ETag $etag" ;; esac
  [ "$(header Access-Control-Expose-Headers)" = ETag ] || fail "$path: exposes no ETag"
  [ -n "$(header Cache-Control)" ] || fail "$path: no Cache-Control"
  request GET "$path" -H "If-None-Match: \"other\", $etag"
  [ "$status" = 304 ] || fail "$path with its ETag: $status"
  [ ! -s "$dir/b" ] || fail "$path: 304 with a body"
  request GET "$path" -H 'If-None-Match: "other"'
  [ "$status" = 200 ] || fail "$path with another ETag: $status"
done
request GET /iiif/city/info.json
[ "$(header Cache-Control)" = no-cache ] || fail "info.json: Cache-Control $(header Cache-Control)"
grep -q "\"id\": \"$url/iiif/city\"" "$dir/b" || fail "info.json id: $(head -c 300 "$dir/b")"
request GET /iiif/city/info.json -H "Host: example.org:81"
grep -q '"id": "http://example.org:81/iiif/city"' "$dir/b" || fail "id from Host"

# Raw tiles: the stored payload, and ranges of it.
request GET /pyr/city/1/69
cmp -s "$dir/b" "$dir/t69.jpg" || fail "raw tile 69 differs from extract --tile"
[ "$(header Accept-Ranges)" = bytes ] || fail "raw tile: Accept-Ranges"
request GET /pyr/city/1/69 -H "Range: bytes=2-5"
[ "$status" = 206 ] || fail "range: $status"
[ "$(header Content-Range)" = "bytes 2-5/$(wc -c <"$dir/t69.jpg" | tr -d ' ')" ] ||
  fail "Content-Range $(header Content-Range)"
[ "$(od -An -tx1 "$dir/b" | tr -d ' \n')" = "$(head -c 6 "$dir/t69.jpg" | tail -c 4 | od -An -tx1 | tr -d ' \n')" ] ||
  fail "range bytes"
request GET /pyr/city/1/69 -H "Range: bytes=999999-"
[ "$status" = 416 ] || fail "range past the end: $status"

# Requests over the bounds: a long request line, a large header block.
long=$(head -c 40000 /dev/zero | tr '\0' a)
request GET "/$long"
[ "$status" = 414 ] || fail "long request line: $status"
request GET / -H "X-Long: $long"
[ "$status" = 431 ] || fail "large headers: $status"

# A folder that disappears is not found until it comes back, with new tiles
# under new ETags.
request GET /xyz/other/4/0/0.jpg
old_etag=$(header ETag)
mv "$dir/other" "$dir/other.away"
request GET /xyz/other/4/0/0.jpg
[ "$status" = 404 ] || fail "a folder gone: $status"
expect 0 "$pyrtool" sample "$dir/b2.bmp" --width 1000 --height 700 --bits 8
expect 0 "$pyrtool" convert "$dir/b2.bmp" --out "$dir/other" --quiet
request GET /xyz/other/4/0/0.jpg
[ "$status" = 200 ] || fail "a folder back: $status"
[ "$(header ETag)" != "$old_etag" ] || fail "a new pyramid under the old ETag"

# The log: one line per request, and nothing of ours refused without reason.
grep -q "^GET /xyz/city/4/0/0.jpg 200 " "$dir/serve.err" || fail "log: $(head -5 "$dir/serve.err")"
# A GET with a body, and HTTP/1.1 without Host, are refused, and logged as
# refused; HTTP/1.0 needs no Host.
request GET /xyz/city/4/0/0.jpg --data-binary 'x=1'
[ "$status" = 400 ] || fail "a GET with a body: $status"
request HEAD /xyz/city/4/0/0.jpg -H 'Host:'
[ "$status" = 400 ] || fail "HTTP/1.1 without Host: $status"
request GET /xyz/city/4/0/0.jpg --http1.0 -H 'Host:'
[ "$status" = 200 ] || fail "HTTP/1.0 without Host: $status"
[ "$(grep -c '^GET /xyz/city/4/0/0.jpg 400 ' "$dir/serve.err")" = 1 ] &&
  grep -q '^HEAD /xyz/city/4/0/0.jpg 400 ' "$dir/serve.err" ||
  fail "log of refusals: $(grep ' 400 ' "$dir/serve.err")"
# A path's control bytes are logged escaped: no forged line, no escape sent.
request GET "/xyz/city/%1b%5b2J%0aGET%20/forged%20200%200"
[ "$status" = 404 ] || fail "a path with control bytes: $status"
grep -q '^GET /xyz/city/\\x1b\[2J\\nGET /forged 200 0 404 ' "$dir/serve.err" ||
  fail "log of control bytes: $(grep forged "$dir/serve.err")"
grep -q "^GET /forged" "$dir/serve.err" && fail "a forged log line"
grep -q "$(printf '\033')" "$dir/serve.err" && fail "an escape sequence in the log"
stop_server
finish pyrtool_serve
