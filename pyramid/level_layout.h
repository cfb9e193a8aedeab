#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pyramid/level_header.h"

namespace bmp2pyr {

// A rectangle in a level's pixels.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The part of both rectangles; empty (0 x 0) when they do not meet.
PixelRect Intersect(const PixelRect& a, const PixelRect& b);

// Where the tiles of a level lie, found from what the level file holds.
//
// The grid is not always ceil(width / edge) by ceil(height / edge): the
// converter cuts the full-resolution image into cells of edge x scale
// pixels and reduces each, so when the image width is a multiple of the
// cell plus less than `scale` pixels, the level width is a multiple of the
// edge and one more column follows whose tiles keep no pixel (empty
// payloads); likewise for rows. The level file does not store the image
// size, so the grid is the one of at most four candidates (with or without
// that column, with or without that row) whose tile count matches and whose
// extra column or row holds only empty payloads. A level of one tile is the
// whole level.
struct LevelLayout {
  int32_t columns = 0;  // 0 x 0 when no grid fits the file
  int32_t rows = 0;
  int32_t tileEdge = 0;  // of a full tile; the level's larger side for one tile
  int32_t levelWidth = 0;
  int32_t levelHeight = 0;

  int64_t tileCount() const { return int64_t{columns} * rows; }
  // Tile `index` (row-major from the top left, < tileCount()) in level
  // pixels; 0 wide or high for the tiles of an extra column or row.
  PixelRect TileRect(int64_t index) const;
  // The tiles a rectangle of the level touches, as a column and row range.
  struct Span {
    int32_t firstColumn = 0, lastColumn = -1, firstRow = 0, lastRow = -1;
  };
  Span TilesTouching(const PixelRect& rect) const;
};

// The layout of a level of `header` whose tiles have the payload sizes
// `tile_sizes` (one per tile). Returns columns == rows == 0 and sets
// `problem` when no grid fits.
LevelLayout FindLevelLayout(const LevelHeader& header, std::span<const int64_t> tile_sizes,
                            std::string& problem);

}  // namespace bmp2pyr
