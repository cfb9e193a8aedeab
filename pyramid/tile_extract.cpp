/*
 * Presents a tile as a list of row pointers, in one of two layouts. Palette indices are first
 * expanded into the caller's colour buffer, while 24-bit rows point straight into the band;
 * ColorAt reads either by the layout set here.
 */
#include "pyramid/tile_extract.h"

#include <cassert>
#include <cstring>

namespace bmp2pyr {

void ExtractTile8(const PixelBand& band, const Palette& palette, int64_t first_column,
                  int32_t width, int32_t height, std::vector<uint32_t>& colors, TilePixels& out) {
  assert(height <= band.rows && first_column + width <= band.width);
  // Sized before any row pointer is taken, since a later resize could move the buffer and leave
  // out.rows dangling.
  colors.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  out.width = width;
  out.height = height;
  out.layout = PixelLayout::kRgbx32;
  out.rows.resize(static_cast<size_t>(height));
  uint32_t* row = colors.data();
  for (int32_t y = 0; y < height; ++y, row += width) {
    const uint8_t* in = band.Row(y) + first_column;
    for (int32_t x = 0; x < width; ++x) row[x] = palette.colorsRgbx[in[x]];
    out.rows[y] = reinterpret_cast<const uint8_t*>(row);
  }
}

void ExtractTile24(const PixelBand& band, int64_t first_column, int32_t width, int32_t height,
                   TilePixels& out) {
  assert(height <= band.rows && first_column + width <= band.width);
  out.width = width;
  out.height = height;
  out.layout = PixelLayout::kBgr24;
  out.rows.resize(static_cast<size_t>(height));
  // Columns become bytes at 3 a pixel: first column 10 starts at byte 30.
  for (int32_t y = 0; y < height; ++y) out.rows[y] = band.Row(y) + first_column * 3;
}

uint32_t ColorAt(const TilePixels& tile, int32_t x, int32_t y) {
  const uint8_t* p = tile.rows[y];
  if (tile.layout == PixelLayout::kBgr24) {
    p += static_cast<size_t>(x) * 3;
    return PixelToColor(p[0], p[1], p[2]);
  }
  uint32_t value;
  // Copied in the machine's own byte order, just as ExtractTile8 stored it.
  std::memcpy(&value, p + static_cast<size_t>(x) * 4, 4);
  return value;
}

}  // namespace bmp2pyr
