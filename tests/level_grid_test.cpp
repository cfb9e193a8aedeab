/*
 * Checks the tile grids planned for each pyramid level and the tile geometry derived from them.
 * The first test walks a table of image sizes and compares every level's grid with figures worked
 * out by hand; the second expects an error when there are too many tiles. The last feeds planned
 * levels to TileAt and checks source positions against reduced sizes.
 */
#include <gtest/gtest.h>

#include "platform/error.h"
#include "pyramid/level_grid.h"

namespace bmp2pyr {
namespace {

struct LevelCase {
  // The last sizes are in source pixels, not reduced ones: 1000 wide with edge 220 leaves 1000 - 4
  // * 220 = 120.
  int32_t levelScale, cellSize, columns, rows, tiles, lastWidth, lastHeight;
};

struct PyramidCase {
  const char* name;
  int32_t width, height, cell;
  std::vector<LevelCase> levels;
};

TEST(PlanPyramid, GridsOfEveryLevel) {
  const PyramidCase cases[] = {
      {"1000x700 cell 110",
       1000,
       700,
       110,
       {{1, 110, 10, 7, 70, 10, 40}, {2, 220, 5, 4, 20, 120, 40}, {4, 1000, 1, 1, 1, 1000, 700}}},
      {"exactly 4x4 is still tiled",
       440,
       440,
       110,
       {{1, 110, 4, 4, 16, 110, 110}, {2, 440, 1, 1, 1, 440, 440}}},
      {"5x3 grid is one tile", 500, 300, 110, {{1, 500, 1, 1, 1, 500, 300}}},
      {"last column holds only the pixels left (8-bit 439 wide)",
       439,
       500,
       110,
       {{1, 110, 4, 5, 20, 109, 60}, {2, 500, 1, 1, 1, 439, 500}}},
      {"last column 3 pixels wide (443 wide)",
       443,
       440,
       110,
       {{1, 110, 5, 4, 20, 3, 110}, {2, 443, 1, 1, 1, 443, 440}}},
      {"cell 0: one tile, edge 0", 1000, 700, 0, {{1, 0, 1, 1, 1, 1000, 700}}},
      {"negative cell: one tile", 1000, 700, -5, {{1, 1000, 1, 1, 1, 1000, 700}}},
      {"taller than wide: edge is the height", 300, 900, 110, {{1, 900, 1, 1, 1, 300, 900}}},
      {"1001x1000 cell 100: last column 1 pixel on level 2",
       1001,
       1000,
       100,
       {{1, 100, 11, 10, 110, 1, 100}, {2, 200, 6, 5, 30, 1, 200}, {4, 1001, 1, 1, 1, 1001, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto levels = PlanPyramid(c.width, c.height, c.cell);
    ASSERT_EQ(levels.size(), c.levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
      const LevelGrid& g = levels[i];
      const LevelCase& w = c.levels[i];
      SCOPED_TRACE("level " + std::to_string(i + 1));
      EXPECT_EQ(g.levelScale, w.levelScale);
      EXPECT_EQ(g.cellSize, w.cellSize);
      EXPECT_EQ(g.columnCount, w.columns);
      EXPECT_EQ(g.rowCount, w.rows);
      EXPECT_EQ(g.tileCount, w.tiles);
      EXPECT_EQ(g.lastColumnWidth, w.lastWidth);
      EXPECT_EQ(g.lastRowHeight, w.lastHeight);
      // Only the last level is one tile; a grid under four columns or rows, such as 5 x 3,
      // collapses into it.
      EXPECT_EQ(g.singleTile, i + 1 == levels.size());
    }
  }
}

TEST(PlanPyramid, RefusesMoreTilesThanTheIndexCanHold) {
  // Cell 1 would need 10^10 tiles, beyond a 32-bit count.
  EXPECT_THROW(PlanPyramid(100000, 100000, 1), Error);
}

TEST(TileAt, ReducedSizesOfLastColumnAndRow) {
  const LevelGrid level2 = PlanPyramid(1000, 700, 110)[1];
  const TileGeometry full = TileAt(level2, 0, 0);
  EXPECT_EQ(full.scaledWidth(), 110);
  EXPECT_EQ(full.scaledHeight(), 110);
  // Starts stay in source pixels, 4 * 220 and 3 * 220, while sizes are divided by the scale: 120 /
  // 2 and 40 / 2.
  const TileGeometry corner = TileAt(level2, 4, 3);
  EXPECT_EQ(corner.firstColumn, 880);
  EXPECT_EQ(corner.firstRow, 660);
  EXPECT_EQ(corner.scaledWidth(), 60);
  EXPECT_EQ(corner.scaledHeight(), 20);
  EXPECT_EQ(TileAt(PlanPyramid(1000, 700, 110)[2], 0, 0).scaledWidth(), 250);
  // The last column holds one source pixel, and 1 / 2 rounds down to an empty tile.
  EXPECT_EQ(TileAt(PlanPyramid(1001, 1000, 100)[1], 5, 0).scaledWidth(), 0);
}

}  // namespace
}  // namespace bmp2pyr
