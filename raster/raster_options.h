#pragma once

#include <array>
#include <cstdint>

namespace bmp2pyr {

// The most pixels a source may have unless the caller says otherwise: 20
// gigapixels. Well above real scans (a 100,000 x 70,000 scan is 7), and a
// bound no header talks past: a source claiming more is refused before its
// pixels are read or any output is written.
inline constexpr uint64_t kDefaultMaxPixels = 20'000'000'000;

// What a conversion asks of its source beyond the path.
struct RasterOptions {
  // The image of a multi-image file to read (TIFF), from 0.
  int32_t page = 0;
  // 0xRRGGBB: what alpha is composited onto, and the colour of the pixels
  // an RLE bitmap never writes.
  uint32_t background = 0xFFFFFF;
  // A source of more pixels (width x height) is refused as soon as its
  // header is read (PixelLimitError); 0: no limit.
  uint64_t maxPixels = kDefaultMaxPixels;
};

// The blue, green and red bytes of the colour 0xRRGGBB, in the order a
// 24-bit row holds them; a higher byte is ignored.
constexpr std::array<uint8_t, 3> BgrBytes(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
          static_cast<uint8_t>(rgb >> 16)};
}

}  // namespace bmp2pyr
