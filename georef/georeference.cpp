/*
 * Finds where an image lies on the map and computes the bounds it covers. ReadGeoreference looks
 * for a world file and then, for a TIFF, for GeoTIFF keys, which win when they give a transform;
 * otherwise the world file's result stands, if there is one. Problems met on the way are collected
 * as warnings beside the result. BoundsOf and LonLatBoundsOf both work from the image's four
 * corners, the first in map coordinates, the second through a LonLatTransformer.
 */
#include "georef/georeference.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "georef/geotiff_keys.h"
#include "georef/world_file.h"
#include "platform/file.h"
#include "platform/path.h"
#include "raster/open_raster.h"

namespace bmp2pyr {
namespace {

// A .prj is one line of WKT; this is far more.
constexpr off_t kMaxPrjBytes = 64 * 1024;

// The contents of a regular file of at most `limit` bytes; nothing when it
// is missing, not regular, larger or unreadable.
std::optional<std::string> SmallFile(const std::string& path, off_t limit, bool& too_large) {
  // stat follows links, so a link to a regular file is accepted. `too_large` tells a file over the
  // limit from the other failures, which callers treat as no file.
  struct stat st;
  too_large = false;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size > limit) {
    too_large = true;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (!TryReadWholeFile(path, bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// "/maps/a.tif" gives "/maps/a.prj". A dot in a folder name or at the start of the file name is no
// extension: "/maps.d/a" gives "/maps.d/a.prj".
std::string PrjPathOf(const std::string& image_path) {
  const size_t slash = image_path.rfind('/');
  const size_t dot = image_path.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? image_path.substr(0, dot) : image_path) + ".prj";
}

// The first world file beside `path`, read; warnings for one that is not.
std::optional<Georeference> ReadWorldFile(const std::string& path,
                                          std::vector<std::string>& warnings) {
  for (const std::string& candidate : WorldFileCandidates(path)) {
    bool too_large = false;
    const std::optional<std::string> text = SmallFile(candidate, kMaxWorldFileBytes, too_large);
    // A candidate that is too large or does not parse ends the search with a warning; only one
    // that SmallFile cannot deliver otherwise lets the next be tried.
    if (too_large) {
      warnings.push_back(Printable(candidate) + ": not used: larger than a world file");
      return std::nullopt;
    }
    if (!text) continue;
    std::string problem;
    const std::optional<GeoTransform> transform = ParseWorldFile(*text, problem);
    if (!transform) {
      warnings.push_back(Printable(candidate) + ": not used: " + problem);
      return std::nullopt;
    }
    Georeference g;
    g.transform = *transform;
    g.origin = GeorefOrigin::kWorldFile;
    g.from = candidate;
    const std::string prj = PrjPathOf(path);
    // The .prj is named after the image, not the world file. Whatever becomes of it, the transform
    // is kept; without a usable .prj the system stays unknown.
    if (const std::optional<std::string> wkt = SmallFile(prj, kMaxPrjBytes, too_large)) {
      if (auto system = SystemFromDefinition(*wkt, problem)) {
        g.system = std::move(system);
      } else {
        warnings.push_back(Printable(prj) + ": not used: " + problem);
      }
    }
    return g;
  }
  return std::nullopt;
}

}  // namespace

const char* GeorefOriginName(GeorefOrigin origin) {
  return origin == GeorefOrigin::kGeoTiffKeys ? "GeoTIFF keys" : "world file";
}

GeorefReading ReadGeoreference(const std::string& path, int page) {
  GeorefReading r;
  // Kept apart from r.warnings because they matter only if the keys do not win.
  std::vector<std::string> world_warnings;
  std::optional<Georeference> world = ReadWorldFile(path, world_warnings);
  if (RasterFormatOfFile(path) == RasterFormat::kTiff) {
    const GeoTiffReading keys = ReadGeoTiffKeys(path, page);
    // The keys' system is taken as it is, even when empty; it is not filled in from the world
    // file's .prj.
    if (keys.present && keys.transform) {
      r.georef = Georeference{*keys.transform, keys.system, GeorefOrigin::kGeoTiffKeys, path};
      if (!keys.problem.empty()) r.warnings.push_back(Printable(path) + ": " + keys.problem);
      if (world) {
        r.warnings.push_back(Printable(world->from) + ": not used: the GeoTIFF keys come first");
      }
      return r;
    }
    // Keys without a transform are reported, and the world file is used instead.
    if (keys.present) {
      r.warnings.push_back(Printable(path) + ": GeoTIFF keys not used: " + keys.problem);
    }
  }
  r.georef = std::move(world);
  r.warnings.insert(r.warnings.end(), world_warnings.begin(), world_warnings.end());
  return r;
}

MapBounds BoundsOf(const GeoTransform& t, int64_t width, int64_t height) {
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  // Rotation can put an extreme at any corner, so all four are compared. With g = {500000, 10, 0,
  // 4600000, 0, -10} and 100 x 200 pixels, x runs from 500000 to 501000 and y from 4598000 to
  // 4600000, the smallest y coming from the bottom edge.
  const double xs[4] = {t.X(0, 0), t.X(w, 0), t.X(0, h), t.X(w, h)};
  const double ys[4] = {t.Y(0, 0), t.Y(w, 0), t.Y(0, h), t.Y(w, h)};
  return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
          *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)};
}

std::optional<MapBounds> LonLatBoundsOf(const Georeference& georef, int64_t width, int64_t height) {
  if (!georef.system) return std::nullopt;
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  MapBounds b;
  const LonLatTransformer to_lonlat(*georef.system);
  // One corner that cannot be transformed drops the whole result, since bounds of the remaining
  // corners could be too small.
  for (int i = 0; i < 4; ++i) {
    double lon = 0, lat = 0;
    const GeoTransform& t = georef.transform;
    if (!to_lonlat.Apply(t.X(corners[i][0], corners[i][1]), t.Y(corners[i][0], corners[i][1]), lon,
                         lat)) {
      return std::nullopt;
    }
    // The first corner seeds the box, so that the initial values of `b` do not enter the minima
    // and maxima.
    if (i == 0) b = {lon, lat, lon, lat};
    b = {std::min(b.minX, lon), std::min(b.minY, lat), std::max(b.maxX, lon),
         std::max(b.maxY, lat)};
  }
  return b;
}

}  // namespace bmp2pyr
