#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "platform/error.h"
#include "pyramid/level_format.h"
#include "pyramid/pyramid_reader.h"

namespace bmp2pyr::cli {

// What `pyrtool extract` is asked for.
struct ExtractRequest {
  std::string pyramid;  // a pyramid folder, or one of its level files
  int level = 1;
  std::optional<PixelRect> region = std::nullopt;  // in the level's pixels; none: the whole level
  std::optional<int64_t> tile = std::nullopt;      // write this tile's payload as stored instead
  std::string out;                                 // .png, .jpg, .jpeg, .tif, .tiff or .bmp
  // A tile that cannot be read or decoded is filled with black, the colour
  // of tiles without pixels, and listed; a damaged level is still refused
  // when no tile grid fits it. Otherwise any damage refuses the level.
  bool fillDamaged = false;
};

struct ExtractResult {
  std::string out;  // the file written
  int32_t width = 0;
  int32_t height = 0;
  int64_t tilesWithoutPixels = 0;         // their area is black
  int64_t payloadBytes = 0;               // for a tile: the bytes written
  std::string levelPath;                  // the level file read
  std::vector<DamagedTile> damagedTiles;  // filled (fillDamaged), each once
  // Where the picture lies on the map, when the pyramid keeps a georef.json:
  // a TIFF carries it as GeoTIFF tags, the other formats in the world file
  // written beside them (worldFile, empty when none was written).
  bool georeferenced = false;
  std::string worldFile;
  std::vector<std::string> warnings;  // a georef.json that could not be read
};

// A region that is not inside the level: a fault of the request.
class RegionOutsideLevel : public Error {
 public:
  using Error::Error;
};

// Writes the rectangle (or the tile) into `out`. The picture is composed and
// written one tile row at a time, so memory is bounded by a band of one row
// of tiles across the rectangle (fewer rows past 256 MiB), whatever the
// level's size; a tile larger than its payload can hold is an error before
// its band is allocated. The file is written under a temporary name beside
// `out` and renamed into place only when complete: a failure leaves nothing
// behind and an existing `out` untouched. Throws Error "<file>: ..." on any
// failure, RegionOutsideLevel for a region outside the level.
ExtractResult Extract(const ExtractRequest& request);

}  // namespace bmp2pyr::cli
