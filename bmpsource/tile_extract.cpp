/*
 * Turns a rectangle of a loaded RowBand into 32-bit colours, through a palette for one-byte pixels
 * or by rearranging the three stored bytes of a 24-bit one. RowBand::Row hides whether the band
 * was stored bottom row first, so both loops simply run from the top.
 */
#include "bmpsource/tile_extract.h"

#include <cassert>

namespace bmp2pyr {

void ExtractTile8(const RowBand& band, const Palette& palette, int64_t first_column,
                  int32_t width, int32_t height, std::vector<uint32_t>& pixels) {
  assert(height <= band.rows() && first_column + width <= band.columns());
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint32_t* out = pixels.data();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = band.Row(y) + first_column;
    for (int32_t x = 0; x < width; ++x) *out++ = palette.paletteColors[in[x]];
  }
}

void ExtractTile24(const RowBand& band, int64_t first_column, int32_t width, int32_t height,
                   std::vector<uint32_t>& pixels) {
  assert(height <= band.rows() && first_column + width <= band.columns());
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint32_t* out = pixels.data();
  for (int32_t y = 0; y < height; ++y) {
    // Kept columns are three bytes wide here: first_column 110 begins at byte 330.
    const uint8_t* in = band.Row(y) + first_column * 3;
    for (int32_t x = 0; x < width; ++x, in += 3) *out++ = PixelToColor(in[0], in[1], in[2]);
  }
}

}  // namespace bmp2pyr
