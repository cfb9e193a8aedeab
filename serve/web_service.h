#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serve/derived_cache.h"
#include "serve/served_pyramids.h"

namespace bmp2pyr {

// One HTTP request as the service needs it; the HTTP library fills it in.
struct WebRequest {
  std::string method;       // "GET", "HEAD", ...
  std::string path;         // percent-decoded, without the query
  std::string host;         // the Host header, else the server's address:port
  std::string ifNoneMatch;  // the If-None-Match header; may be empty
  std::string range;        // the Range header; may be empty
  bool hasBody = false;      // a GET or HEAD came with a body (read and dropped)
  bool missingHost = false;  // an HTTP/1.1 request without Host
};

// The answer: a status, headers, and a body that is one of text in
// `body`, encoded bytes in `bytes` (a derived tile) or a byte range of an
// open file (a stored tile, sent from `descriptor` with sendfile). The
// descriptor is borrowed: it stays open while `keep` (the snapshot it
// belongs to) lives. Content-Length is left to the HTTP library, which
// sends it for every body, HEAD included.
struct WebResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  DerivedCache::Bytes bytes;
  int descriptor = -1;
  int64_t offset = 0;
  int64_t length = 0;
  std::shared_ptr<const void> keep;

  const std::string* Header(const std::string& name) const;
};

// How derived tiles look (their background among it) is the pyramids'
// own: see ServedPyramids.
struct WebServiceOptions {
  size_t cacheBytes = size_t{64} << 20;  // for derived tiles
  // The viewers' JavaScript and CSS (web/ of the source tree, or where the
  // package installs it); the pages say so when it is missing.
  std::string webDir;
};

// The server's answers, without any HTTP library: routes, tiles, documents
// and pages over the served pyramids. Thread-safe: any number of requests
// may be handled at once.
//
//   /                                 catalogue of the pyramids
//   /view/{id}, /map/{id}             OpenSeadragon (IIIF), Leaflet (XYZ)
//   /web/{file}                       the viewers' scripts and styles
//   /iiif/{id}/info.json              IIIF Image API 3.0, level 0
//   /iiif/{id}/{region}/{size}/0/default.jpg
//   /xyz/{id}/tilejson.json           TileJSON 3.0
//   /xyz/{id}/{z}/{x}/{y}.jpg
//   /pyr/{id}/levels.json             levels, sizes, grids, verdicts
//   /pyr/{id}/{level}/{index}         a stored payload as it is (Range too)
class WebService {
 public:
  WebService(ServedPyramids& pyramids, WebServiceOptions options);

  // Never throws: a tile that cannot be read is a 500 whose text names no
  // file (the reason goes to `error` for the log).
  WebResponse Handle(const WebRequest& request, std::string* error = nullptr);

  const DerivedCache& cache() const { return cache_; }

 private:
  ServedPyramids& pyramids_;
  WebServiceOptions options_;
  DerivedCache cache_;
  std::map<std::string, std::string, std::less<>> assets_;  // the vendor files, by name

  WebResponse Route(const WebRequest& request);
  WebResponse Page(std::string_view route, const std::string& id,
                   const PyramidSnapshot& snapshot) const;
  WebResponse Iiif(const WebRequest& request, const std::vector<std::string_view>& parts,
                   const std::shared_ptr<const PyramidSnapshot>& snapshot);
  WebResponse Xyz(const WebRequest& request, const std::vector<std::string_view>& parts,
                  const std::shared_ptr<const PyramidSnapshot>& snapshot);
  WebResponse Raw(const WebRequest& request, const std::vector<std::string_view>& parts,
                  const std::shared_ptr<const PyramidSnapshot>& snapshot);
  // The web tile `tile` of the snapshot: a stored payload from its file, or
  // derived once and then kept in the cache.
  WebResponse SendTile(const WebRequest& request,
                       const std::shared_ptr<const PyramidSnapshot>& snapshot, const WebTile& tile);
};

}  // namespace bmp2pyr
