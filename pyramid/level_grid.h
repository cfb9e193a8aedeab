#pragma once

#include <cstdint>
#include <vector>

namespace bmp2pyr {

// The tile grid of one pyramid level. Sizes are in source pixels.
struct LevelGrid {
  int32_t levelScale = 1;  // 1, 2, 4, ...: reduction factor of the level
  int32_t cellSize = 0;    // edge of a full tile; the larger image side on a one-tile level
  int32_t columnCount = 0;
  int32_t rowCount = 0;
  int32_t tileCount = 0;
  int32_t lastColumnWidth = 0;  // width of the tiles of the last column
  int32_t lastRowHeight = 0;    // height of the tiles of the last row
  bool singleTile = false;      // the level is one tile of the whole image: the last level
};

// The grid of a level whose full tiles are `cell_size` source pixels (the
// entered cell size times level_scale). A grid of fewer than 4 columns or
// rows, and a cell size of 0 or below, makes the level one tile of the whole
// image. Throws Error when the grid has more tiles than a level file can index.
LevelGrid ComputeGrid(int32_t image_width, int32_t image_height, int32_t cell_size,
                      int32_t level_scale);

// Every level of the pyramid, level 1 first: each halves the one before, and
// the first one-tile level ends the pyramid.
std::vector<LevelGrid> PlanPyramid(int32_t image_width, int32_t image_height,
                                   int32_t entered_cell_size);

// Geometry of one tile of a level, in source pixels.
struct TileGeometry {
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int64_t firstColumn = 0;  // image column of the tile's left edge
  int64_t firstRow = 0;     // image row of the tile's top edge
  // The tile after reduction by levelScale; 0 in a direction the reduction
  // leaves no pixel in.
  int32_t scaledWidth() const;
  int32_t scaledHeight() const;
  int32_t levelScale = 1;
};
TileGeometry TileAt(const LevelGrid& grid, int32_t tile_column, int32_t tile_row);

}  // namespace bmp2pyr
