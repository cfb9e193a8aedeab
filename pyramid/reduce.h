#pragma once

#include <cstdint>

#include "raster/palette.h"

namespace bmp2pyr {

// Row y of the next pyramid level, `out_width` pixels, from the rows of the
// level above. A pixel is a palette index (bpp 1) or blue, green, red
// (bpp 3); the level above has at least 2 * out_width pixels a row.

// Nearest: pixel x is pixel 2x of `upper` (row 2y); out has upper's format.
void ReduceRowNearest(const uint8_t* upper, int bpp, int32_t out_width, uint8_t* out);

// Average: pixel x is the rounded mean ((sum + 2) / 4) of pixels 2x and
// 2x + 1 of `upper` (row 2y) and `lower` (row 2y + 1), per channel. Indices
// are averaged as the palette's colours (colorsRgbx), so `out` is always
// blue, green, red.
void ReduceRowAverage(const uint8_t* upper, const uint8_t* lower, int bpp, const Palette* palette,
                      int32_t out_width, uint8_t* out);

}  // namespace bmp2pyr
