#pragma once

#include <cstdint>

namespace bmp2pyr {

// The arithmetic every source shares when it turns stored samples into the
// 8-bit blue, green, red bytes the builder takes, so that the same image in
// two formats gives the same pixels.

// `value` over `alpha` (255 opaque) onto `background`, rounded.
constexpr uint8_t Composite(uint8_t value, uint8_t alpha, uint8_t background) {
  const uint32_t sum = uint32_t{value} * alpha + uint32_t{background} * (255u - alpha);
  return static_cast<uint8_t>((sum + 127) / 255);
}

// A 16-bit sample as the nearest 8-bit one (65535 -> 255).
constexpr uint8_t Scale16To8(uint16_t value) {
  return static_cast<uint8_t>((uint32_t{value} * 255 + 32767) / 65535);
}

// A sample of `bits` bits (1 to 16) as the nearest 8-bit one, full scale to
// full scale: 1 -> 255 for 1 bit, 15 -> 255 for 4 bits.
constexpr uint8_t ScaleBitsTo8(uint32_t value, int bits) {
  const uint32_t max = (uint32_t{1} << bits) - 1;
  return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// A stored 24-bit pixel's bytes (blue, green, red in file order) as a pixel
// colour value: red in bits 0-7, green 8-15, blue 16-23, bits 24-31 zero.
constexpr uint32_t PixelToColor(uint8_t b0, uint8_t b1, uint8_t b2) {
  return uint32_t{b2} | (uint32_t{b1} << 8) | (uint32_t{b0} << 16);
}

}  // namespace bmp2pyr
