/*
 * Turns a parsed HTTP request into a WebResponse over the served pyramids, without touching a
 * socket. Handle wraps Route and turns exceptions into 500s; Route checks the request, splits the
 * path, takes a snapshot of the pyramid and passes it to the handler of that route. IIIF and XYZ
 * tiles meet in SendTile, which points the response at a byte range of the open level file or
 * takes rendered bytes from the cache. ETags carry the level file's identity, so they serve both
 * for 304 answers and as cache keys. A level file found changed since its snapshot throws
 * StaleLevel, on which Route drops the snapshot and tries once more.
 */
#include "serve/web_service.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include "platform/error.h"
#include "web/documents.h"
#include "web/escape.h"
#include "web/pages.h"
#include "web/tile_render.h"
#include "web/vendor_files.h"

namespace bmp2pyr {
namespace {

// Tiles may be kept by browsers and proxies a minute before they ask again
// (a conversion may commit new ones under the same URL; the ETag tells);
// documents are asked again every time, and answered with 304 when unchanged.
constexpr char kTileCaching[] = "public, max-age=60";
constexpr char kDocumentCaching[] = "no-cache";

// The path must start with '/', which Route checks first: remove_prefix on an empty view is
// undefined. Empty segments are kept, so "/" gives one empty part and "/iiif/a/" gives "iiif", "a"
// and "". There is at least one part in the result, which lets Route read parts[0] unasked. The
// parts are views into the caller's string and must not outlive it.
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

// Lower-case digits without leading zeros. 64 bits take at most 16 digits and the terminator, so
// 20 bytes are enough.
std::string Hex(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

// For short plain answers such as errors: no-store keeps a passing failure from being remembered
// by a browser or proxy.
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

// With `revalidate` the body gets an ETag of its hash and size, by which Handle can answer 304
// later; without it the page is sent whole each time.
WebResponse Document(std::string type, std::string body, bool revalidate) {
  WebResponse r;
  r.headers.emplace_back("Content-Type", std::move(type));
  if (revalidate) {
    r.headers.emplace_back("Cache-Control", kDocumentCaching);
    std::string etag(1, '"');
    // Must come before `body` is moved into the response. std::hash is only promised to be stable
    // within one run of the program, so after a restart a client may be sent an unchanged document
    // once more.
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
    // Without a comma, `comma` is npos and substr takes the rest, which is the last tag. For the
    // list `W/"a-1", "b-2"` the second pass trims the blank and matches "b-2".
    std::string_view tag = if_none_match.substr(0, comma);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag == "*") return true;
    // Only the request's side is stripped, since the ETags made in this file carry no W/ prefix.
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

// `response` as a 304: its headers but those that describe a body, and no
// body. For a response whose ETag the request's If-None-Match names.
WebResponse NotModified(const WebResponse& response) {
  static constexpr std::string_view kBodyHeaders[] = {"Content-Type", "Content-Range",
                                                      "Content-Length"};
  // Starts from a fresh response, so the body, the cached bytes and the file range are all left
  // behind; ETag and Cache-Control are copied by the loop.
  WebResponse r;
  r.status = 304;
  for (const auto& header : response.headers) {
    if (std::find(std::begin(kBodyHeaders), std::end(kBodyHeaders), header.first) ==
        std::end(kBodyHeaders)) {
      r.headers.push_back(header);
    }
  }
  return r;
}

// Thrown where a level file turns out changed since its snapshot was made.
struct StaleLevel {};

// Called before an ETag is built, so that no 304 is given for a file that has changed meanwhile.
// StaleLevel is not a std::exception: Route has to catch it, as the handlers in Handle would let
// it through.
void RequireUnchanged(const PyramidSnapshot& snapshot, const PyramidLevel& level) {
  if (!snapshot.Unchanged(level)) throw StaleLevel{};
}

// The strong ETag of a stored payload: its level file's identity (which a
// commit changes), its offset and its length.
std::string StoredTileEtag(const PyramidSnapshot& snapshot, const PyramidLevel& level,
                           const Pyramid::PayloadPlace& place) {
  // A payload from byte 4096 to 4396 ends in "-1000-12c": offset and length in hex.
  return "\"" + snapshot.IdentityOf(level) + "-" + Hex(uint64_t(place.start)) + "-" +
         Hex(uint64_t(place.end - place.start)) + "\"";
}

// The ETag of a derived tile: everything its bytes follow from.
std::string DerivedTileEtag(const PyramidSnapshot& snapshot, const WebTile& tile) {
  // The tile must come from this snapshot's own levels, as the result of FindLevel is used
  // unchecked.
  const PyramidLevel& level = *snapshot.pyramid.FindLevel(tile.level);
  const PixelRect& s = tile.source;
  const WebLook& look = snapshot.look;
  const JpegTraits traits = look.Of(tile.level);
  return "\"d-" + snapshot.IdentityOf(level) + "-" + std::to_string(s.x) + "." +
         std::to_string(s.y) + "." + std::to_string(s.width) + "." + std::to_string(s.height) +
         "-" + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
         (tile.fill == WebTile::Fill::kNearest ? "n-" : "-") +
         Hex(uint64_t{look.background[0]} << 16 | look.background[1] << 8 | look.background[2]) +
         "-q" + std::to_string(traits.quality) + (traits.components == 1 ? "g" : "") + "\"";
}

// A single range "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of
// `length` bytes, as [first, last]. Nothing for anything else (several
// ranges included: then the whole body is sent). `unsatisfiable` when the
// range is well formed but starts past the end.
struct ByteSpan {
  int64_t first = 0, last = 0;
};
// For a body of 1000 bytes, "bytes=0-99" gives [0, 99], "bytes=900-" and "bytes=-100" both give
// [900, 999], and "bytes=1000-" is unsatisfiable. An empty result has two meanings, so the caller
// must look at `unsatisfiable` before it falls back to the whole body.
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
    const auto n = ParseUrlNumber(b);
    if (!n) return std::nullopt;
    // The last 0 bytes, or any suffix of an empty body, contain no byte that could be sent.
    if (*n == 0 || length == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    // A suffix longer than the body means all of it: 5000 of 1000 bytes gives [0, 999].
    return ByteSpan{std::max<int64_t>(0, length - *n), length - 1};
  }
  const auto first = ParseUrlNumber(a);
  if (!first) return std::nullopt;
  int64_t last = length - 1;
  if (!b.empty()) {
    const auto l = ParseUrlNumber(b);
    // An end before the start makes the range malformed, so it is ignored and not answered with
    // 416.
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, length - 1);
  }
  // Past this check first <= last holds, because `last` is at least `first` when given and is cut
  // to length - 1 at the lowest. An empty body fails here for any start.
  if (*first >= length) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return ByteSpan{*first, last};
}

}  // namespace

// Names are compared with their case, so they must be asked for as they were added. The pointer
// goes into `headers` and is void once that vector changes.
const std::string* WebResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The cache size is read from options_, not from `options`, which has been moved from by then;
// this relies on options_ being declared before cache_.
WebService::WebService(ServedPyramids& pyramids, WebServiceOptions options)
    : pyramids_(pyramids), options_(std::move(options)), cache_(options_.cacheBytes) {
  // The viewers' files are read once into memory, so one installed later is served only by a new
  // WebService. Each has its own try, and one that is missing does not keep out the others.
  for (const VendorFile& file : kVendorFiles) {
    try {
      assets_.emplace(std::string(file.name), ReadVendorFile(options_.webDir, file));
    } catch (const Error&) {
      // not installed: the pages that need it say so
    }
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
    if (etag && Matches(request.ifNoneMatch, *etag)) response = NotModified(response);
  }
  // Added last, so errors and 304s carry these headers too and a page of another origin can read
  // them.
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
  // Split relies on this check for its leading slash.
  if (request.path.empty() || request.path[0] != '/') return BadRequest("path");
  // RFC 9112: an HTTP/1.1 request without Host is refused. A GET or HEAD
  // has no use for a body; one sent all the same is refused, not ignored.
  if (request.missingHost) return BadRequest("HTTP/1.1 needs a Host header");
  if (request.hasBody) return BadRequest("a GET or HEAD request carries no body");
  const std::vector<std::string_view> parts = Split(request.path);
  const std::string_view route = parts[0];

  if (parts.size() == 1 && route.empty()) {
    std::vector<std::shared_ptr<const PyramidSnapshot>> held;  // while the page is made
    std::vector<CatalogueEntry> entries;
    for (const std::string& id : pyramids_.ids()) {
      held.push_back(pyramids_.Current(id));
      // The entry points into the snapshot, which `held` keeps alive even if the pyramid is
      // replaced meanwhile. A pyramid without a snapshot stays in the list with a null pointer.
      entries.push_back({id, held.back() ? &held.back()->web : nullptr});
    }
    return Document("text/html; charset=utf-8", CataloguePage(entries), false);
  }
  if (route == "web" && parts.size() == 2) {
    const VendorFile* file = FindVendorFile(parts[1]);
    const auto it = assets_.find(parts[1]);
    // The file must be both in the vendor table and loaded at construction; the body comes from
    // memory.
    if (!file || it == assets_.end()) return NotFound();
    return Document(std::string(file->type), it->second, true);
  }
  if (parts.size() < 2) return NotFound();
  const std::string id(parts[1]);
  // A level file rewritten in place (its name and inode kept) is found when
  // a tile of it is asked for: the folder is opened again, once.
  for (int attempt = 0;; ++attempt) {
    const std::shared_ptr<const PyramidSnapshot> snapshot = pyramids_.Current(id);
    if (!snapshot || snapshot->web.empty()) return NotFound();
    try {
      if ((route == "view" || route == "map") && parts.size() == 2) {
        return Page(route, id, *snapshot);
      }
      if (route == "iiif") return Iiif(request, parts, snapshot);
      if (route == "xyz") return Xyz(request, parts, snapshot);
      if (route == "pyr") return Raw(request, parts, snapshot);
      return NotFound();
    } catch (const StaleLevel&) {
      // Also done on the second failure, before giving up, so that the next request does not start
      // from the stale snapshot.
      pyramids_.Forget(id, snapshot);
      if (attempt > 0) return Text(500, "the pyramid is being rewritten; ask again");
    }
  }
}

WebResponse WebService::Page(std::string_view route, const std::string& id,
                             const PyramidSnapshot& snapshot) const {
  ViewerPageRequest page;
  page.title = id;
  page.web = &snapshot.web;
  std::copy(std::begin(snapshot.look.background), std::end(snapshot.look.background),
            page.background);
  if (route == "view") {
    page.viewer = PageViewer::kIiif;
    page.source = "/iiif/" + UrlPart(id) + "/info.json";
  } else {
    page.viewer = PageViewer::kXyz;
    page.source = "/xyz/" + UrlPart(id) + "/{z}/{x}/{y}.jpg";
  }
  const std::vector<std::string> files = ViewerPageFiles(page.viewer);
  // One missing file is enough for the page to be made without its viewer.
  const bool have = std::all_of(files.begin(), files.end(), [&](const std::string& name) {
    return assets_.find(name) != assets_.end();
  });
  return Document("text/html; charset=utf-8", ViewerPage(page, have), false);
}

WebResponse WebService::Iiif(const WebRequest& request, const std::vector<std::string_view>& parts,
                             const std::shared_ptr<const PyramidSnapshot>& snapshot) {
  if (parts.size() == 3 && parts[2] == "info.json") {
    // The host becomes part of the body and so of its ETag: a client that reaches the server under
    // another name gets a document of its own.
    const std::string id = "http://" + request.host + "/iiif/" + UrlPart(parts[1]);
    return Document("application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\"",
                    IiifInfoJson(snapshot->web, id), true);
  }
  if (parts.size() != 6) return NotFound();
  const auto region = ParseIiifRegion(parts[2]);
  const auto size = ParseIiifSize(parts[3]);
  if (!region) return BadRequest("IIIF region");
  if (!size) return BadRequest("IIIF size");
  if (parts[4] != "0") return BadRequest("IIIF rotation: only 0");
  if (parts[5] != "default.jpg") return BadRequest("IIIF quality and format: only default.jpg");
  const IiifAnswer answer = IiifTile(snapshot->web, *region, *size);
  // A region outside the image is a 404, while one that is well formed but not among the offered
  // tiles is a 400.
  if (answer.status == IiifAnswer::Status::kOutside) return NotFound();
  if (answer.status == IiifAnswer::Status::kNotOffered) {
    return BadRequest("not a tile or size that info.json offers");
  }
  return SendTile(request, snapshot, answer.tile);
}

WebResponse WebService::Xyz(const WebRequest& request, const std::vector<std::string_view>& parts,
                            const std::shared_ptr<const PyramidSnapshot>& snapshot) {
  const std::string id(parts[1]);
  if (parts.size() == 3 && parts[2] == "tilejson.json") {
    const auto georef = PublishedGeoref(snapshot->pyramid);
    const std::string tiles = "http://" + request.host + "/xyz/" + UrlPart(id) + "/{z}/{x}/{y}.jpg";
    return Document("application/json",
                    TileJson(snapshot->web, id, tiles, georef ? &*georef : nullptr), true);
  }
  if (parts.size() != 5) return NotFound();
  std::string_view y_name = parts[4];
  // ".jpg" alone has four characters, so five leave at least one for the number.
  if (y_name.size() < 5 || y_name.substr(y_name.size() - 4) != ".jpg") {
    return BadRequest("XYZ tile: {z}/{x}/{y}.jpg");
  }
  y_name.remove_suffix(4);
  const auto z = ParseUrlNumber(parts[2]), x = ParseUrlNumber(parts[3]), y = ParseUrlNumber(y_name);
  if (!z || !x || !y) return BadRequest("XYZ tile: {z}/{x}/{y}.jpg");
  // Checked before the cast to int, which could turn a huge number into a valid zoom.
  if (*z > kMaxXyzZoom) return NotFound();
  const auto tile = XyzTile(snapshot->web, static_cast<int>(*z), *x, *y);
  if (!tile) return NotFound();
  return SendTile(request, snapshot, *tile);
}

WebResponse WebService::Raw(const WebRequest& request, const std::vector<std::string_view>& parts,
                            const std::shared_ptr<const PyramidSnapshot>& snapshot) {
  if (parts.size() == 3 && parts[2] == "levels.json") {
    const auto georef = PublishedGeoref(snapshot->pyramid);
    return Document("application/json", LevelsJson(snapshot->pyramid, georef ? &*georef : nullptr),
                    true);
  }
  if (parts.size() != 4) return NotFound();
  const auto number = ParseUrlNumber(parts[2]), index = ParseUrlNumber(parts[3]);
  if (!number || !index) return BadRequest("raw tile: {level}/{index}");
  // The limit is tested before the cast to int, so an oversized number cannot wrap round to an
  // existing level.
  const PyramidLevel* level =
      *number <= kMaxLevelNumber ? snapshot->pyramid.FindLevel(static_cast<int>(*number)) : nullptr;
  if (!level || *index >= level->tileCount) return NotFound();
  RequireUnchanged(*snapshot, *level);
  const Pyramid::PayloadPlace place = snapshot->pyramid.LocatePayload(*level, *index);
  const int64_t length = place.end - place.start;
  WebResponse r;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.headers.emplace_back("Cache-Control", kTileCaching);
  r.headers.emplace_back("ETag", StoredTileEtag(*snapshot, *level, place));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  // Decided before the Range header is looked at: If-None-Match takes precedence, so a client with
  // the current payload gets 304 and neither 206 nor 416.
  if (Matches(request.ifNoneMatch, *r.Header("ETag"))) return NotModified(r);
  r.descriptor = place.descriptor;
  r.offset = place.start;
  r.length = length;
  r.keep = snapshot;
  if (!request.range.empty()) {
    bool unsatisfiable = false;
    const auto span = ParseRange(request.range, length, unsatisfiable);
    if (unsatisfiable) {
      // Built anew, so the tile's ETag, its caching and its file range do not go out with the
      // error.
      WebResponse bad = Text(416, "range not satisfiable");
      bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
      return bad;
    }
    if (span) {
      r.status = 206;
      // For a payload of 1000 bytes at 4096, "bytes=100-199" gives offset 4196 and length 100,
      // with Content-Range "bytes 100-199/1000". Both ends are inclusive, hence the + 1.
      r.offset = place.start + span->first;
      r.length = span->last - span->first + 1;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                  std::to_string(span->last) + "/" +
                                                  std::to_string(length));
    }
  }
  return r;
}

WebResponse WebService::SendTile(const WebRequest& request,
                                 const std::shared_ptr<const PyramidSnapshot>& snapshot,
                                 const WebTile& tile) {
  const PyramidLevel& level = *snapshot->pyramid.FindLevel(tile.level);
  RequireUnchanged(*snapshot, level);
  WebResponse r;
  r.headers.emplace_back("Content-Type", "image/jpeg");
  r.headers.emplace_back("Cache-Control", kTileCaching);
  Pyramid::PayloadPlace place;
  WebTile answer = tile;
  if (tile.kind == WebTile::Kind::kStored) {
    place = snapshot->pyramid.LocatePayload(level, tile.storedTile);
    // A stored tile without pixels is the background, as the renderer makes it.
    if (place.end == place.start) {
      // The source is left empty and only the tile's size is kept, so the ETag and the cache key
      // are those of a derived tile of plain background.
      answer = {WebTile::Kind::kDerived, tile.level, 0, {}, tile.width, tile.height};
    }
  }
  // Asks `answer` and not `tile`, since an empty stored tile has become a derived one above.
  const bool stored = answer.kind == WebTile::Kind::kStored;
  const std::string etag =
      stored ? StoredTileEtag(*snapshot, level, place) : DerivedTileEtag(*snapshot, answer);
  r.headers.emplace_back("ETag", etag);
  if (Matches(request.ifNoneMatch, etag)) return NotModified(r);
  if (stored) {
    r.descriptor = place.descriptor;
    r.offset = place.start;
    r.length = place.end - place.start;
    // The descriptor belongs to the snapshot; without this reference it could be closed before the
    // body is sent.
    r.keep = snapshot;
    return r;
  }
  // The key names the snapshot's level file, so a commit never finds the
  // old pyramid's tiles.
  r.bytes = cache_.Find(etag);
  // Nothing holds off a second request between Find and Put, so two that miss together may both
  // render the tile. Each response shares ownership of its bytes and does not depend on the cache
  // keeping them.
  if (!r.bytes) {
    r.bytes = std::make_shared<const std::vector<uint8_t>>(
        RenderWebTile(snapshot->pyramid, answer, snapshot->look));
    cache_.Put(etag, r.bytes);
  }
  return r;
}

}  // namespace bmp2pyr
