#pragma once

#include <cstdint>
#include <vector>

#include "bmpsource/palette.h"
#include "bmpsource/row_band.h"

namespace bmp2pyr {

// A stored 24-bit pixel's bytes (blue, green, red in file order) as a pixel
// colour value: red in bits 0-7, green 8-15, blue 16-23, bits 24-31 zero.
constexpr uint32_t PixelToColor(uint8_t b0, uint8_t b1, uint8_t b2) {
  return uint32_t{b2} | (uint32_t{b1} << 8) | (uint32_t{b0} << 16);
}

// Fill `pixels` with one tile's pixel buffer: width x height colour values,
// row-major, top row first, no gap between rows. The tile is taken from the
// band's rows 0 .. height-1 and its kept columns first_column ..
// first_column + width - 1, which the caller has checked lie in the band.
// ExtractTile8 maps each 8-bit index through palette.paletteColors;
// ExtractTile24 turns each stored pixel into a colour with PixelToColor.
void ExtractTile8(const RowBand& band, const Palette& palette, int64_t first_column,
                  int32_t width, int32_t height, std::vector<uint32_t>& pixels);
void ExtractTile24(const RowBand& band, int64_t first_column, int32_t width, int32_t height,
                   std::vector<uint32_t>& pixels);

}  // namespace bmp2pyr
