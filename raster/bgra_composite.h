#pragma once

#include <cstdint>

#include "raster/pixel_math.h"
#include "raster/raster_options.h"

namespace bmp2pyr {

// One row of blue, green, red, alpha pixels (straight alpha) composited onto
// the background colour (0xRRGGBB) as blue, green, red pixels, the way
// every source composites (pixel_math.h).
inline void CompositeBgraRow(const uint8_t* bgra, uint8_t* bgr, int32_t width,
                             uint32_t background) {
  const auto [blue, green, red] = BgrBytes(background);
  for (int32_t x = 0; x < width; ++x, bgra += 4, bgr += 3) {
    const uint8_t alpha = bgra[3];
    bgr[0] = Composite(bgra[0], alpha, blue);
    bgr[1] = Composite(bgra[1], alpha, green);
    bgr[2] = Composite(bgra[2], alpha, red);
  }
}

}  // namespace bmp2pyr
