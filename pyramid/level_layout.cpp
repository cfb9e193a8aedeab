/*
 * Finds the grid that a level's tiles form and converts between tile indexes and pixel rectangles.
 * FindLevelLayout fills a LevelLayout from the header and payload sizes, and TileRect and
 * TilesTouching then work from its columns, rows and tileEdge. When no grid fits, columns stays 0,
 * so a caller must rule that out before TileRect, which divides by it.
 */
#include "pyramid/level_layout.h"

#include <algorithm>

namespace bmp2pyr {
namespace {

// Needs a >= 0 and b > 0: with b = 256, 512 gives 2 and 513 gives 3.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  const int64_t x0 = std::max(a.x, b.x);
  const int64_t y0 = std::max(a.y, b.y);
  // The far edges are summed in 64 bits, since x + width can pass the int32_t range.
  const int64_t x1 = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t y1 = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  // Rectangles that only share an edge count as not meeting.
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

PixelRect LevelLayout::TileRect(int64_t index) const {
  const auto column = static_cast<int32_t>(index % columns);
  const auto row = static_cast<int32_t>(index / columns);
  const int64_t x = int64_t{column} * tileEdge;
  const int64_t y = int64_t{row} * tileEdge;
  // A tile of an extra column starts at the level's edge and keeps nothing.
  const int64_t w = std::clamp<int64_t>(levelWidth - x, 0, tileEdge);
  // The last row is cut to what is left: at height 600 and edge 256, row 2 starts at 512 and is 88
  // high.
  const int64_t h = std::clamp<int64_t>(levelHeight - y, 0, tileEdge);
  return {static_cast<int32_t>(std::min<int64_t>(x, levelWidth)),
          static_cast<int32_t>(std::min<int64_t>(y, levelHeight)), static_cast<int32_t>(w),
          static_cast<int32_t>(h)};
}

LevelLayout::Span LevelLayout::TilesTouching(const PixelRect& rect) const {
  const PixelRect r = Intersect(rect, {0, 0, levelWidth, levelHeight});
  Span s;
  // The default Span has its last before its first, so a loop over it runs zero times.
  if (r.empty() || tileEdge <= 0) return s;
  s.firstColumn = r.x / tileEdge;
  // The last pixel inside decides, hence the - 1: x 200, width 100 and edge 256 give columns 0 to
  // 299 / 256 = 1.
  s.lastColumn = std::min(columns - 1, (r.x + r.width - 1) / tileEdge);
  s.firstRow = r.y / tileEdge;
  s.lastRow = std::min(rows - 1, (r.y + r.height - 1) / tileEdge);
  return s;
}

LevelLayout FindLevelLayout(const LevelHeader& header, std::span<const int64_t> tile_sizes,
                            std::string& problem) {
  LevelLayout layout;
  layout.levelWidth = std::max(header.levelWidth, 0);
  layout.levelHeight = std::max(header.levelHeight, 0);
  const auto count = static_cast<int64_t>(tile_sizes.size());
  if (header.levelWidth < 0 || header.levelHeight < 0) {
    problem = "negative level size " + std::to_string(header.levelWidth) + " x " +
              std::to_string(header.levelHeight);
    return layout;
  }
  // The header's tile edge is not consulted here; with the larger side as edge, TileRect(0) covers
  // the whole level.
  if (count == 1) {
    layout.columns = layout.rows = 1;
    layout.tileEdge = std::max(layout.levelWidth, layout.levelHeight);
    return layout;
  }
  const int64_t edge = header.tileEdge;
  if (edge > 0) {
    const int64_t c0 = CeilDiv(layout.levelWidth, edge);
    const int64_t r0 = CeilDiv(layout.levelHeight, edge);
    // An extra column or row only follows a level side that is a whole
    // number of tiles.
    const bool column_may_follow = layout.levelWidth % edge == 0;
    const bool row_may_follow = layout.levelHeight % edge == 0;
    // The plain grid is tried first, then the extra column, then the extra row, then both. A 256 x
    // 256 level with edge 256 and two tiles, the second empty, fits 2 x 1 and 1 x 2; the column
    // wins.
    for (const int extra_row : {0, 1}) {
      for (const int extra_column : {0, 1}) {
        if ((extra_column && !column_may_follow) || (extra_row && !row_may_follow)) continue;
        const int64_t columns = c0 + extra_column;
        const int64_t rows = r0 + extra_row;
        if (columns * rows != count) continue;
        bool extras_empty = true;
        for (int64_t i = 0; i < count && extras_empty; ++i) {
          const bool in_extra =
              (extra_column && i % columns == c0) || (extra_row && i / columns == r0);
          if (in_extra && tile_sizes[static_cast<size_t>(i)] != 0) extras_empty = false;
        }
        if (!extras_empty) continue;
        layout.columns = static_cast<int32_t>(columns);
        layout.rows = static_cast<int32_t>(rows);
        layout.tileEdge = static_cast<int32_t>(edge);
        return layout;
      }
    }
  }
  // Reached only when every candidate failed; a grid that fits leaves `problem` untouched.
  problem = std::to_string(count) + " tiles do not make a grid of a " +
            std::to_string(header.levelWidth) + " x " + std::to_string(header.levelHeight) +
            " level with tile edge " + std::to_string(header.tileEdge);
  return layout;
}

}  // namespace bmp2pyr
