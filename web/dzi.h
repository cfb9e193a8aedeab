#pragma once

// Deep Zoom's addressing of a pyramid's tiles, beside the XYZ and IIIF
// addressing of tiles.h. Deep Zoom numbers its levels from 0 (1 x 1
// pixel) up to K = ceil(log2(max(width, height))), the full image; level k
// is ceil(width / 2^(K-k)) x ceil(height / 2^(K-k)) pixels, cut into tiles
// of one edge from the top left (overlap 0), the last column and row
// cropped to the level.
//
// Our level N is floor(width / 2^(N-1)) wide, so Deep Zoom level K-N+1 is
// our level N where the two roundings agree. A tile is stored when it is
// one stored tile exactly; else it is derived: pixels of one of our levels,
// halved as the pyramid was (each halving ceil(size / 2)) as often as the
// levels lie apart, the last column or row repeated where floor left one
// pixel fewer. Levels below our last one come from the last one.

#include <cstdint>
#include <optional>

#include "pyramid/level_format.h"
#include "web/tiles.h"

namespace bmp2pyr {

// K: Deep Zoom's highest level number for an image of this size (0 for 1 x 1).
int DziMaxLevel(int32_t width, int32_t height);

struct DziSize {
  int32_t width = 0, height = 0;
};
// The size of Deep Zoom level `k` (0 <= k <= DziMaxLevel).
DziSize DziLevelSize(int32_t width, int32_t height, int k);

// What answers one Deep Zoom tile.
struct DziTile {
  enum class Kind { kStored, kDerived };
  Kind kind = Kind::kStored;
  int level = 0;           // our level read: the stored tile's, or the source's
  int64_t storedTile = 0;  // kStored
  PixelRect source;        // kDerived: pixels of `level` (may be empty: background)
  int halvings = 0;        // kDerived: times `source` is halved
  int32_t width = 0;       // the tile's size
  int32_t height = 0;
};

// Tile `column`, `row` of Deep Zoom level `k`, in tiles of the pyramid's
// common edge. Nothing when the pyramid is empty, or there is no such
// level or tile.
std::optional<DziTile> DziTileOf(const WebPyramid& pyramid, int k, int64_t column, int64_t row);

}  // namespace bmp2pyr
