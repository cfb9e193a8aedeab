#include "serve/web_service.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "georef/georef_file.h"
#include "platform/error.h"
#include "pyramid/web_tile_render.h"
#include "serve/web_documents.h"

namespace bmp2pyr {
namespace {

// The pyramid's georef.json, read when a document that carries it is asked
// for (those are small and rare next to tiles); one that cannot be read is
// left out of the documents, as `pyrtool info` warns of it.
std::optional<PyramidGeoref> KeptGeoref(const Pyramid& pyramid) {
  try {
    return ReadGeorefFile(pyramid.folder());
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Tiles may be kept by browsers and proxies a minute before they ask again
// (a conversion may commit new ones under the same URL; the ETag tells);
// documents are asked again every time, and answered with 304 when unchanged.
constexpr char kTileCaching[] = "public, max-age=60";
constexpr char kDocumentCaching[] = "no-cache";

// The viewers' files, by the name they are asked for under /web/: where
// they lie in the web folder and their type. Nothing else there is served.
struct Asset {
  const char* name;
  const char* file;
  const char* type;
};
constexpr Asset kAssets[] = {
    {"openseadragon.js", "vendor/openseadragon/openseadragon.js", "text/javascript"},
    {"leaflet.js", "vendor/leaflet/leaflet-src.js", "text/javascript"},
    {"leaflet.css", "vendor/leaflet/leaflet.css", "text/css"},
};

std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  path.remove_prefix(1);  // the leading '/'
  for (;;) {
    const size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

std::optional<int64_t> Number(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::string Hex(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

WebResponse Text(int status, std::string text) {
  WebResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = std::move(text) + "\n";
  return r;
}
WebResponse NotFound() { return Text(404, "not found"); }
WebResponse BadRequest(std::string why) { return Text(400, "bad request: " + why); }

WebResponse Document(std::string type, std::string body, bool revalidate) {
  WebResponse r;
  r.headers.emplace_back("Content-Type", std::move(type));
  if (revalidate) {
    r.headers.emplace_back("Cache-Control", kDocumentCaching);
    std::string etag(1, '"');
    etag += Hex(std::hash<std::string>{}(body)) + "-" + Hex(body.size()) + "\"";
    r.headers.emplace_back("ETag", std::move(etag));
  }
  r.body = std::move(body);
  return r;
}

// True when `if_none_match` (a list of entity tags, or "*") names `etag`.
// Weak comparison, as RFC 9110 asks for If-None-Match.
bool Matches(std::string_view if_none_match, std::string_view etag) {
  if (if_none_match.empty()) return false;
  while (!if_none_match.empty()) {
    const size_t comma = if_none_match.find(',');
    std::string_view tag = if_none_match.substr(0, comma);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag == "*") return true;
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

// A single range "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of
// `length` bytes, as [first, last]. Nothing for anything else (several
// ranges included: then the whole body is sent). `unsatisfiable` when the
// range is well formed but starts past the end.
struct ByteSpan {
  int64_t first = 0, last = 0;
};
std::optional<ByteSpan> ParseRange(std::string_view header, int64_t length, bool& unsatisfiable) {
  unsatisfiable = false;
  if (header.substr(0, 6) != "bytes=") return std::nullopt;
  header.remove_prefix(6);
  const size_t dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
  if (a.empty()) {
    const auto n = Number(b);
    if (!n) return std::nullopt;
    if (*n == 0 || length == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    return ByteSpan{std::max<int64_t>(0, length - *n), length - 1};
  }
  const auto first = Number(a);
  if (!first) return std::nullopt;
  int64_t last = length - 1;
  if (!b.empty()) {
    const auto l = Number(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, length - 1);
  }
  if (*first >= length) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return ByteSpan{*first, last};
}

// A derived tile, made as the exports make it: `tile.source` of its level
// at the top left, the rest filled, encoded as the stored tiles are.
DerivedCache::Bytes Derive(const PyramidSnapshot& snapshot, const WebTile& tile,
                           const uint8_t (&background)[3]) {
  TileLook look;
  std::copy(std::begin(background), std::end(background), look.background);
  look.quality = snapshot.traits.quality;
  look.gray = snapshot.traits.components == 1;
  return std::make_shared<const std::vector<uint8_t>>(RenderWebTile(snapshot.pyramid, tile, look));
}

}  // namespace

const std::string* WebResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

WebService::WebService(ServedPyramids& pyramids, WebServiceOptions options)
    : pyramids_(pyramids), options_(std::move(options)), cache_(options_.cacheBytes) {
  for (const Asset& asset : kAssets) {
    std::ifstream in(options_.webDir + "/" + asset.file, std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    assets_[asset.name] = {asset.type, bytes.str()};
  }
}

WebResponse WebService::Handle(const WebRequest& request, std::string* error) {
  WebResponse response;
  try {
    response = Route(request);
  } catch (const Error& e) {
    if (error) *error = e.what();
    response = Text(500, "the tile cannot be read");
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    response = Text(500, "internal error");
  }
  // Documents are made whole and then compared (tiles compare before they
  // are read or derived).
  if (response.status == 200 && !request.ifNoneMatch.empty()) {
    const std::string* etag = response.Header("ETag");
    if (etag && Matches(request.ifNoneMatch, *etag)) {
      WebResponse not_modified;
      not_modified.status = 304;
      for (const auto& header : response.headers) {
        if (header.first != "Content-Type") not_modified.headers.push_back(header);
      }
      response = std::move(not_modified);
    }
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", "ETag");
  return response;
}

WebResponse WebService::Route(const WebRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    WebResponse r = Text(405, "method not allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  if (request.path.empty() || request.path[0] != '/') return BadRequest("path");
  const std::vector<std::string_view> parts = Split(request.path);
  const std::string base = "http://" + request.host;
  const std::string_view route = parts[0];

  if (parts.size() == 1 && route.empty()) {
    return Document("text/html; charset=utf-8", CataloguePage(pyramids_), false);
  }
  if (route == "web" && parts.size() == 2) {
    const auto it = assets_.find(std::string(parts[1]));
    if (it == assets_.end()) return NotFound();
    WebResponse r = Document(it->second.first, it->second.second, true);
    return r;
  }
  if (parts.size() < 2) return NotFound();
  const std::string id(parts[1]);
  const std::shared_ptr<const PyramidSnapshot> snapshot = pyramids_.Current(id);
  if (!snapshot || snapshot->web.empty()) return NotFound();
  const WebPyramid& web = snapshot->web;

  if ((route == "view" || route == "map") && parts.size() == 2) {
    const bool have = assets_.size() == std::size(kAssets);
    return Document(
        "text/html; charset=utf-8",
        route == "view" ? ViewerPage(id, have) : MapPage(id, web, options_.background, have),
        false);
  }

  // The tile a route names, answered from the snapshot.
  auto send_tile = [&](const WebTile& tile) -> WebResponse {
    const PyramidLevel& level = *snapshot->pyramid.FindLevel(tile.level);
    const std::string& identity = snapshot->IdentityOf(level);
    WebResponse r;
    r.headers.emplace_back("Content-Type", "image/jpeg");
    r.headers.emplace_back("Cache-Control", kTileCaching);
    Pyramid::PayloadPlace place;
    WebTile answer = tile;
    if (tile.kind == WebTile::Kind::kStored) {
      place = snapshot->pyramid.LocatePayload(level, tile.storedTile);
      // A stored tile without pixels is shown as background.
      if (place.end == place.start)
        answer = {WebTile::Kind::kDerived, tile.level, 0, {}, tile.width, tile.height};
    }
    std::string etag;
    if (answer.kind == WebTile::Kind::kStored) {
      etag = "\"" + identity + "-" + Hex(uint64_t(place.start)) + "-" +
             Hex(uint64_t(place.end - place.start)) + "\"";
    } else {
      const PixelRect& s = answer.source;
      etag = "\"d-" + identity + "-" + std::to_string(s.x) + "." + std::to_string(s.y) + "." +
             std::to_string(s.width) + "." + std::to_string(s.height) + "-" +
             std::to_string(answer.width) + "x" + std::to_string(answer.height) +
             (answer.fill == WebTile::Fill::kNearest ? "n-" : "-") +
             Hex(uint64_t{options_.background[0]} << 16 | options_.background[1] << 8 |
                 options_.background[2]) +
             "-q" + std::to_string(snapshot->traits.quality) + "\"";
    }
    r.headers.emplace_back("ETag", etag);
    if (Matches(request.ifNoneMatch, etag)) {
      r.status = 304;
      r.headers.erase(r.headers.begin());  // no Content-Type without a body
      return r;
    }
    if (answer.kind == WebTile::Kind::kStored) {
      r.descriptor = place.descriptor;
      r.offset = place.start;
      r.length = place.end - place.start;
      r.keep = snapshot;
      return r;
    }
    // The key names the snapshot's level file, so a commit never finds the
    // old pyramid's tiles.
    r.bytes = cache_.Find(etag);
    if (!r.bytes) {
      r.bytes = Derive(*snapshot, answer, options_.background);
      cache_.Put(etag, r.bytes);
    }
    return r;
  };

  if (route == "iiif") {
    if (parts.size() == 3 && parts[2] == "info.json") {
      return Document("application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\"",
                      IiifInfoJson(web, base + "/iiif/" + id), true);
    }
    if (parts.size() != 6) return NotFound();
    const auto region = ParseIiifRegion(parts[2]);
    const auto size = ParseIiifSize(parts[3]);
    if (!region) return BadRequest("IIIF region");
    if (!size) return BadRequest("IIIF size");
    if (parts[4] != "0") return BadRequest("IIIF rotation: only 0");
    if (parts[5] != "default.jpg") return BadRequest("IIIF quality and format: only default.jpg");
    const IiifAnswer answer = IiifTile(web, *region, *size);
    if (answer.status == IiifAnswer::Status::kOutside) return NotFound();
    if (answer.status == IiifAnswer::Status::kNotOffered) {
      return BadRequest("not a tile or size that info.json offers");
    }
    return send_tile(answer.tile);
  }
  if (route == "xyz") {
    if (parts.size() == 3 && parts[2] == "tilejson.json") {
      const auto georef = KeptGeoref(snapshot->pyramid);
      return Document("application/json", TileJson(web, id, base, georef ? &*georef : nullptr),
                      true);
    }
    if (parts.size() != 5) return NotFound();
    std::string_view y_name = parts[4];
    if (y_name.size() < 5 || y_name.substr(y_name.size() - 4) != ".jpg") {
      return BadRequest("XYZ tile: {z}/{x}/{y}.jpg");
    }
    y_name.remove_suffix(4);
    const auto z = Number(parts[2]), x = Number(parts[3]), y = Number(y_name);
    if (!z || !x || !y) return BadRequest("XYZ tile: {z}/{x}/{y}.jpg");
    const auto tile = XyzTile(web, static_cast<int>(std::min<int64_t>(*z, 64)), *x, *y);
    if (!tile) return NotFound();
    return send_tile(*tile);
  }
  if (route == "pyr") {
    if (parts.size() == 3 && parts[2] == "levels.json") {
      const auto georef = KeptGeoref(snapshot->pyramid);
      return Document("application/json",
                      LevelsJson(snapshot->pyramid, georef ? &*georef : nullptr), true);
    }
    if (parts.size() != 4) return NotFound();
    const auto number = Number(parts[2]), index = Number(parts[3]);
    if (!number || !index) return BadRequest("raw tile: {level}/{index}");
    const PyramidLevel* level = *number <= kMaxLevelNumber
                                    ? snapshot->pyramid.FindLevel(static_cast<int>(*number))
                                    : nullptr;
    if (!level || *index >= level->tileCount) return NotFound();
    const Pyramid::PayloadPlace place = snapshot->pyramid.LocatePayload(*level, *index);
    const int64_t length = place.end - place.start;
    const std::string etag = "\"" + snapshot->IdentityOf(*level) + "-" +
                             Hex(uint64_t(place.start)) + "-" + Hex(uint64_t(length)) + "\"";
    WebResponse r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.headers.emplace_back("Cache-Control", kTileCaching);
    r.headers.emplace_back("ETag", etag);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    if (Matches(request.ifNoneMatch, etag)) {
      r.status = 304;
      r.headers.erase(r.headers.begin());
      return r;
    }
    r.descriptor = place.descriptor;
    r.offset = place.start;
    r.length = length;
    r.keep = snapshot;
    if (!request.range.empty()) {
      bool unsatisfiable = false;
      const auto span = ParseRange(request.range, length, unsatisfiable);
      if (unsatisfiable) {
        WebResponse bad = Text(416, "range not satisfiable");
        bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
        return bad;
      }
      if (span) {
        r.status = 206;
        r.offset = place.start + span->first;
        r.length = span->last - span->first + 1;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                    std::to_string(span->last) + "/" +
                                                    std::to_string(length));
      }
    }
    return r;
  }
  return NotFound();
}

}  // namespace bmp2pyr
