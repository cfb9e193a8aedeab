#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "georef/georeference.h"

namespace bmp2pyr {

// The georeference a pyramid keeps beside its levels, as JSON:
//   {
//     "georef": 1,
//     "system": {"epsg": 32633, "name": "...", "geographic": false, "wkt": "..."} or null,
//     "origin": "GeoTIFF keys" | "world file",
//     "from": "<the file it was read from>",
//     "width": <level 1 width>, "height": <level 1 height>,
//     "transform": [x0, x per column, x per row, y0, y per column, y per row],
//     "bounds": [min x, min y, max x, max y],
//     "lonLatBounds": [west, south, east, north],      (when PROJ can tell)
//     "levels": [{"level": 1, "width": w, "height": h, "transform": [...]}, ...]
//   }
// "transform" maps level 1's pixel corners (GeoTransform); each level's is
// ScaledTransform of it by the level's scale, listed for readers that do
// not know the rule. Reading takes "transform" and ignores "levels".
inline constexpr char kGeorefFileName[] = "georef.json";

// The longest georef.json read (a WKT is a few kilobytes).
inline constexpr size_t kMaxGeorefFileBytes = 1 << 20;

// One level of the pyramid the file describes.
struct GeorefLevel {
  int number = 1;
  int64_t scale = 1;
  int64_t width = 0;
  int64_t height = 0;
};

// The georeference as a pyramid keeps it.
struct PyramidGeoref {
  Georeference georef;
  int64_t width = 0;  // of level 1
  int64_t height = 0;

  bool operator==(const PyramidGeoref&) const = default;
};

// The file's text for a pyramid of `levels` (level 1 first), ending in LF.
std::string GeorefFileText(const PyramidGeoref& georef, const std::vector<GeorefLevel>& levels);

// The georeference `text` holds; nothing, with `problem` set, when it is not
// a georef.json of this form (missing or mistyped fields, a transform that
// is not finite or not invertible).
std::optional<PyramidGeoref> ParseGeorefFile(std::string_view text, std::string& problem);

// The georef.json of the pyramid in `folder`: nothing when there is none;
// Error "<file>: ..." when there is one that cannot be read or parsed.
std::optional<PyramidGeoref> ReadGeorefFile(const std::string& folder);

}  // namespace bmp2pyr
