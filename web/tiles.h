#pragma once

// How web viewers address a pyramid's tiles, and which stored tiles answer
// them: XYZ (a quadtree of square tiles, as Leaflet, OpenLayers and PMTiles
// number them) and the IIIF Image API at level 0 (tiles by region and size,
// as OpenSeadragon asks). Pure geometry over the levels' grids: no file is
// read here, so the server and the exports share one answer.
//
// A web tile is answered in one of two ways:
//  - stored: one stored tile is exactly what is asked, and its payload is
//    sent as it is, never re-encoded;
//  - derived: the level's pixels `source` are decoded (from the stored tiles
//    they touch), placed at the top left of a `width` x `height` picture,
//    the remainder filled, and the picture encoded once. That covers the
//    edge tiles XYZ wants square (filled with the background colour), the
//    one-pixel differences between a level's size (floor(W / 2^(L-1))) and
//    the size IIIF computes (ceil; filled with the nearest level pixels, as
//    they are the image's own), the last level (one tile of the whole
//    level, with an edge of its own) cut into tiles of the common edge, and
//    tiles stored without pixels.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pyramid/level_format.h"

namespace bmp2pyr {

class Pyramid;

// The levels a web viewer is shown: levels 1, 2, ... n, each with a tile
// grid, level N the image reduced by 2^(N-1).
struct WebPyramid {
  int32_t width = 0;  // level 1's size
  int32_t height = 0;
  int32_t tileEdge = 0;  // the edge of every web tile
  struct Level {
    LevelLayout layout;
    bool hasPixels = true;  // false for lzw and rle levels: all derived (background)
  };
  std::vector<Level> levels;  // [0] is level 1

  // The levels, level 1 first, their layouts as FindLevelLayout gives
  // them; the run stops at the first level without a grid. The common edge
  // is level 1's tile edge when level 1 has more than one tile, else 256 (a
  // one-level pyramid has only the edge of its one tile, which may be any
  // size).
  static WebPyramid FromLevels(std::vector<Level> levels);
  // The valid levels of `pyramid` from level 1 up to the first level that is
  // missing or has no grid. No level at all when level 1 is unusable.
  static WebPyramid Of(const Pyramid& pyramid);

  bool empty() const { return levels.empty(); }
  int32_t LevelWidth(int number) const { return levels[size_t(number - 1)].layout.levelWidth; }
  int32_t LevelHeight(int number) const { return levels[size_t(number - 1)].layout.levelHeight; }
  // True when level `number`'s stored tiles are the web tiles: more than
  // one tile, of the common edge.
  bool IsTiled(int number) const;

  // XYZ zoom of level 1: ceil(log2(tiles a side)), counting the tiles of
  // the common edge that hold level 1's pixels (an extra empty column of the
  // stored grid does not count). Level N is at MaxZoom() - (N - 1).
  int MaxZoom() const;
  int MinZoom() const { return MaxZoom() - static_cast<int>(levels.size()) + 1; }
};

// What answers one web tile request.
struct WebTile {
  enum class Kind { kStored, kDerived };
  enum class Fill {
    kBackground,  // pixels beyond `source` take the background colour
    kNearest,     // they repeat the nearest pixel of `source`
  };
  Kind kind = Kind::kStored;
  int level = 0;           // its number
  int64_t storedTile = 0;  // kStored: the stored tile's index
  PixelRect source;        // kDerived: level pixels to decode (may be empty)
  int32_t width = 0;       // the picture's size
  int32_t height = 0;
  Fill fill = Fill::kBackground;  // kDerived: beyond `source`

  friend bool operator==(const WebTile& a, const WebTile& b) {
    return a.kind == b.kind && a.level == b.level && a.storedTile == b.storedTile &&
           a.source.x == b.source.x && a.source.y == b.source.y &&
           a.source.width == b.source.width && a.source.height == b.source.height &&
           a.width == b.width && a.height == b.height && a.fill == b.fill;
  }
};

// The highest XYZ zoom a request may name; beyond it no level of any size
// has tiles.
inline constexpr int kMaxXyzZoom = 40;

// The XYZ tiles that exist at zoom `z`: x < columns, y < rows. A tile
// exists where its square starts inside level 1's picture reduced by
// 2^(N-1), N the level at that zoom, unrounded: a viewer bounded by the
// picture asks for it, though the level (rounded down) may hold none of
// its pixels (then it is all background). 0 x 0 for a zoom without a level.
struct XyzGrid {
  int64_t columns = 0, rows = 0;
};
XyzGrid XyzTilesAt(const WebPyramid& pyramid, int z);

// The tile `x`, `y` of zoom `z`: the common-edge square at (x * edge, y *
// edge) of level N at that zoom. Nothing when XyzTilesAt has no such tile.
std::optional<WebTile> XyzTile(const WebPyramid& pyramid, int z, int64_t x, int64_t y);

// A number in a request's path: decimal digits only (no sign, no space),
// at most 2^40. Nothing for anything else.
std::optional<int64_t> ParseUrlNumber(std::string_view text);

// ---- IIIF Image API 3.0, level 0 ------------------------------------------

// What info.json announces.
struct IiifInfo {
  int32_t width = 0, height = 0;
  int32_t tileWidth = 0;              // tiles are square
  std::vector<int64_t> scaleFactors;  // 1, 2, 4 ... one per level
  struct Size {
    int32_t width = 0, height = 0;
  };
  std::vector<Size> sizes;  // whole-level pictures that can be asked for, smallest first
};
IiifInfo IiifInfoOf(const WebPyramid& pyramid);

// A region and a size segment of an IIIF request, parsed. Region "full"
// and size "max" (or "full", the older word) are kept as such; only the
// forms a level-0 server answers are accepted: "full" or "x,y,w,h" with
// w, h > 0, and "max", "full" or "w,h".
struct IiifRegion {
  bool full = false;
  int64_t x = 0, y = 0, width = 0, height = 0;
};
struct IiifSize {
  bool max = false;
  int64_t width = 0, height = 0;
};
std::optional<IiifRegion> ParseIiifRegion(std::string_view text);
std::optional<IiifSize> ParseIiifSize(std::string_view text);

// The answer to an IIIF image request.
struct IiifAnswer {
  enum class Status {
    kTile,        // `tile` answers it
    kOutside,     // the region starts outside the image: not found
    kNotOffered,  // a region or size info.json does not announce: bad request
  };
  Status status = Status::kNotOffered;
  WebTile tile;
};

// A region is answered when it is a tile of one of the announced scale
// factors s (x and y multiples of edge * s, the size edge * s cut at the
// image's edge; "full" counts when the image fits one such tile) and the
// size is that region reduced by s, rounded up or down; or when the region
// is "full" and the size one of `sizes`. "max" is the region at scale 1.
IiifAnswer IiifTile(const WebPyramid& pyramid, const IiifRegion& region, const IiifSize& size);

}  // namespace bmp2pyr
