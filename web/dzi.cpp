#include "web/dzi.h"

#include <algorithm>

namespace bmp2pyr {
namespace {

int64_t CeilShift(int64_t n, int shift) { return (n + (int64_t{1} << shift) - 1) >> shift; }

}  // namespace

int DziMaxLevel(int32_t width, int32_t height) {
  const int64_t side = std::max(width, height);
  int k = 0;
  while ((int64_t{1} << k) < side) ++k;
  return k;
}

DziSize DziLevelSize(int32_t width, int32_t height, int k) {
  const int shift = DziMaxLevel(width, height) - k;
  return {static_cast<int32_t>(CeilShift(width, shift)),
          static_cast<int32_t>(CeilShift(height, shift))};
}

std::optional<DziTile> DziTileOf(const WebPyramid& pyramid, int k, int64_t column, int64_t row) {
  if (pyramid.empty()) return std::nullopt;
  const int max_level = DziMaxLevel(pyramid.width, pyramid.height);
  if (k < 0 || k > max_level || column < 0 || row < 0) return std::nullopt;
  const DziSize size = DziLevelSize(pyramid.width, pyramid.height, k);
  const int64_t edge = pyramid.tileEdge;
  if (column * edge >= size.width || row * edge >= size.height) return std::nullopt;
  const PixelRect wanted{static_cast<int32_t>(column * edge), static_cast<int32_t>(row * edge),
                         static_cast<int32_t>(std::min<int64_t>(edge, size.width - column * edge)),
                         static_cast<int32_t>(std::min<int64_t>(edge, size.height - row * edge))};
  const int levels = static_cast<int>(pyramid.levels.size());
  const int number = max_level - k + 1;  // our level at this scale, if we have it
  if (number <= levels && wanted.x + wanted.width <= pyramid.LevelWidth(number) &&
      wanted.y + wanted.height <= pyramid.LevelHeight(number)) {
    const WebPyramid::Level& level = pyramid.levels[size_t(number - 1)];
    const LevelLayout& layout = level.layout;
    const bool one_tile = layout.tileCount() == 1;
    if (level.hasPixels && (pyramid.IsTiled(number) || one_tile)) {
      const int64_t index =
          one_tile ? 0 : layout.TileIndex(static_cast<int32_t>(column), static_cast<int32_t>(row));
      const PixelRect stored = layout.TileRect(index);
      if (stored.x == wanted.x && stored.y == wanted.y && stored.width == wanted.width &&
          stored.height == wanted.height) {
        return DziTile{DziTile::Kind::kStored, number, index, {}, 0, wanted.width, wanted.height};
      }
    }
    return DziTile{DziTile::Kind::kDerived, number, 0, wanted, 0, wanted.width, wanted.height};
  }
  // Deep Zoom's ceil gives this level a pixel our floor did not, or the
  // level lies below our last: halve the level above, or the last one. (Level
  // 1 is the full image in both, so `number` is at least 2 here.)
  const int source_level = std::min(number - 1, levels);
  const int halvings = number - source_level;
  // Per axis: the source pixels of `wanted`, or, for a tile wholly in the
  // pixel Deep Zoom's ceil adds, the block the level's last halved pixel
  // comes from (the tile repeats that pixel, as a partial tile does).
  auto span = [&](int64_t start, int64_t length, int64_t extent, int32_t& from, int32_t& size) {
    const int64_t first = start << halvings;
    if (extent <= 0) {
      from = size = 0;
    } else if (first < extent) {
      from = static_cast<int32_t>(first);
      size = static_cast<int32_t>(std::min(extent - first, length << halvings));
    } else {
      from = static_cast<int32_t>((CeilShift(extent, halvings) - 1) << halvings);
      size = static_cast<int32_t>(extent - from);
    }
  };
  PixelRect source;
  span(wanted.x, wanted.width, pyramid.LevelWidth(source_level), source.x, source.width);
  span(wanted.y, wanted.height, pyramid.LevelHeight(source_level), source.y, source.height);
  return DziTile{
      DziTile::Kind::kDerived, source_level, 0, source, halvings, wanted.width, wanted.height};
}

}  // namespace bmp2pyr
