#pragma once

#include <array>
#include <cstdint>

#include "raster/color_mode.h"
#include "raster/palette.h"

namespace bmp2pyr {

// What an RLE bitmap's decoder writes: for each stored index its delivered
// pixel (1 byte, an index, or 3, blue green red), and the pixel that fills
// what the bitmap never writes, which must show the background colour.
struct RlePixels {
  ColorMode colorMode = ColorMode::kPalette8;
  int bytesPerPixel = 1;
  std::array<uint8_t, 256 * 3> table{};  // stored index v -> bytes [v * bpp, (v + 1) * bpp)
  std::array<uint8_t, 3> fill{};
};

// Chooses how the pixels of an RLE bitmap with `palette` (its first
// `palette_size` entries read from the file) are delivered so that unwritten
// pixels show `background` (0xRRGGBB) and indices past the palette show
// black, as they do in every other palette image:
//  - the background is an entry already: its index fills, indices are kept;
//  - else it takes the first unused entry (palette_size grows by one) and
//    indices past the old palette, which that entry would otherwise colour,
//    go to a black entry (one the palette has, or the next unused one, which
//    stays 0 and so black);
//  - else, with no entry left (256 in use and none the background, or 255
//    and none black), the image is delivered as kRgb24 through the palette:
//    correct, but without the palette's colour mode.
// Updates `palette` and `palette_size` for the palette cases.
RlePixels PlanRlePixels(Palette& palette, int32_t& palette_size, uint32_t background);

}  // namespace bmp2pyr
