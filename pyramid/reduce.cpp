#include "pyramid/reduce.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace bmp2pyr {

void ReduceRowNearest(const uint8_t* upper, int bpp, int32_t out_width, uint8_t* out) {
  if (bpp == 1) {
    for (int32_t x = 0; x < out_width; ++x) out[x] = upper[2 * x];
    return;
  }
  // Four pixels at a time: four 4-byte loads (each takes a pixel and the
  // byte after it) shifted together into three 4-byte stores, so nothing
  // past the four is written. The last load ends at byte 21 of the group's
  // 24 in `upper`. The shifts assume little-endian words.
  int32_t x = 0;
  for (; std::endian::native == std::endian::little && x + 4 <= out_width; x += 4) {
    const uint8_t* in = upper + 6 * x;
    uint32_t p0, p1, p2, p3;
    std::memcpy(&p0, in, 4);
    std::memcpy(&p1, in + 6, 4);
    std::memcpy(&p2, in + 12, 4);
    std::memcpy(&p3, in + 18, 4);
    const uint32_t w0 = (p0 & 0xFFFFFFu) | (p1 << 24);
    const uint32_t w1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
    const uint32_t w2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
    std::memcpy(out + 3 * x, &w0, 4);
    std::memcpy(out + 3 * x + 4, &w1, 4);
    std::memcpy(out + 3 * x + 8, &w2, 4);
  }
  for (; x < out_width; ++x) {
    out[3 * x] = upper[6 * x];
    out[3 * x + 1] = upper[6 * x + 1];
    out[3 * x + 2] = upper[6 * x + 2];
  }
}

void ReduceRowAverage(const uint8_t* upper, const uint8_t* lower, int bpp, const Palette* palette,
                      int32_t out_width, uint8_t* out) {
  if (bpp == 3) {
    // Straight-line arithmetic on bytes with a fixed 6-in, 3-out pattern:
    // the compiler turns it into vector code.
    for (int32_t x = 0; x < out_width; ++x) {
      const uint8_t* a = upper + 6 * x;
      const uint8_t* b = lower + 6 * x;
      for (int c = 0; c < 3; ++c) {
        out[3 * x + c] = static_cast<uint8_t>((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
      }
    }
    return;
  }
  assert(palette != nullptr);
  const auto& colors = palette->colorsRgbx;  // red in bits 0-7, blue in 16-23
  for (int32_t x = 0; x < out_width; ++x) {
    const uint32_t p = colors[upper[2 * x]], q = colors[upper[2 * x + 1]];
    const uint32_t r = colors[lower[2 * x]], s = colors[lower[2 * x + 1]];
    auto mean = [&](int shift) {
      return static_cast<uint8_t>((((p >> shift) & 0xFF) + ((q >> shift) & 0xFF) +
                                   ((r >> shift) & 0xFF) + ((s >> shift) & 0xFF) + 2) >>
                                  2);
    };
    out[3 * x] = mean(16);     // blue
    out[3 * x + 1] = mean(8);  // green
    out[3 * x + 2] = mean(0);  // red
  }
}

}  // namespace bmp2pyr
