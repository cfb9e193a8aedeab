#pragma once

#include <cstdint>

namespace bmp2pyr {

// What a conversion asks of its source beyond the path.
struct RasterOptions {
  // The image of a multi-image file to read (TIFF), from 0.
  int32_t page = 0;
  // 0xRRGGBB: what alpha is composited onto, and the colour of the pixels
  // an RLE bitmap never writes.
  uint32_t background = 0xFFFFFF;

  uint8_t backgroundRed() const { return static_cast<uint8_t>(background >> 16); }
  uint8_t backgroundGreen() const { return static_cast<uint8_t>(background >> 8); }
  uint8_t backgroundBlue() const { return static_cast<uint8_t>(background); }
};

}  // namespace bmp2pyr
