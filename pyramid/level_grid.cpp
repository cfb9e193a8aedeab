#include "pyramid/level_grid.h"

#include <algorithm>
#include <limits>

#include "platform/error.h"
#include "pyramid/level_format.h"

namespace bmp2pyr {
namespace {

// Ceiling of a / b for b != 0 the way the format's signed arithmetic does it:
// truncating division, plus 1 when there is a remainder.
int64_t CountCells(int64_t extent, int64_t cell) {
  return extent / cell + (extent % cell != 0 ? 1 : 0);
}

}  // namespace

LevelGrid ComputeGrid(int32_t image_width, int32_t image_height, int32_t cell_size,
                      int32_t level_scale) {
  LevelGrid g;
  g.levelScale = level_scale;
  g.cellSize = cell_size;
  int64_t columns = 1, rows = 1;
  if (cell_size != 0) {
    columns = CountCells(image_width, cell_size);
    rows = CountCells(image_height, cell_size);
  }
  if (cell_size == 0) {
    g.singleTile = true;  // the whole image, cell size kept at 0
  } else if (columns < 4 || rows < 4) {
    g.singleTile = true;
    g.cellSize = std::max(image_width, image_height);
    columns = rows = 1;
  }
  if (columns * rows > kMaxLevelTiles) {
    throw Error("cell size " + std::to_string(cell_size) + " gives " +
                std::to_string(columns * rows) +
                " tiles, more than a level file can index; choose a larger cell size");
  }
  g.columnCount = static_cast<int32_t>(columns);
  g.rowCount = static_cast<int32_t>(rows);
  g.tileCount = static_cast<int32_t>(columns * rows);
  // The last column and row take what the full tiles leave of the image;
  // the bytes that pad a stored row are never pixels.
  g.lastColumnWidth = static_cast<int32_t>(image_width - (columns - 1) * g.cellSize);
  g.lastRowHeight = static_cast<int32_t>(image_height - (rows - 1) * g.cellSize);
  return g;
}

std::vector<LevelGrid> PlanPyramid(int32_t image_width, int32_t image_height,
                                   int32_t entered_cell_size) {
  std::vector<LevelGrid> levels;
  int64_t scale = 1;
  for (;;) {
    // A level is only reached while the one before had 4 or more tiles a
    // side, so scale * cell stays below the image size; checked regardless.
    const int64_t cell = int64_t{entered_cell_size} * scale;
    if (cell > std::numeric_limits<int32_t>::max() || cell < std::numeric_limits<int32_t>::min()) {
      throw Error("cell size out of range at level " + std::to_string(levels.size() + 1));
    }
    levels.push_back(ComputeGrid(image_width, image_height, static_cast<int32_t>(cell),
                                 static_cast<int32_t>(scale)));
    if (levels.back().singleTile) return levels;
    scale *= 2;
  }
}

int32_t TileGeometry::scaledWidth() const { return tileWidth / levelScale; }
int32_t TileGeometry::scaledHeight() const { return tileHeight / levelScale; }

TileGeometry TileAt(const LevelGrid& grid, int32_t tile_column, int32_t tile_row) {
  TileGeometry t;
  t.levelScale = grid.levelScale;
  t.tileWidth = tile_column == grid.columnCount - 1 ? grid.lastColumnWidth : grid.cellSize;
  t.tileHeight = tile_row == grid.rowCount - 1 ? grid.lastRowHeight : grid.cellSize;
  t.firstColumn = int64_t{tile_column} * grid.cellSize;
  t.firstRow = int64_t{tile_row} * grid.cellSize;
  return t;
}

}  // namespace bmp2pyr
