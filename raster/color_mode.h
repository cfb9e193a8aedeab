#pragma once

#include <cstdint>

namespace bmp2pyr {

// How a source stores its pixels, and the colour mode byte of every level
// header made from it (the values are the level format's).
enum class ColorMode : uint8_t {
  kRgb24 = 0,     // 24-bit colour
  kPalette8 = 2,  // 8-bit indices into a palette of up to 256 colours
};

}  // namespace bmp2pyr
