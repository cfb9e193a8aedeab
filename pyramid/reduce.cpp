#include "pyramid/reduce.h"

#include <cassert>
#include <cstring>

namespace bmp2pyr {

void ReduceRowNearest(const uint8_t* upper, int bpp, int32_t out_width, uint8_t* out) {
  if (bpp == 1) {
    for (int32_t x = 0; x < out_width; ++x) out[x] = upper[2 * x];
    return;
  }
  if (out_width <= 0) return;
  // A pixel moves as one 4-byte word; the byte past it is the next pixel's
  // first and is written again with it. The last one moves byte by byte, so
  // nothing past the row is touched.
  for (int32_t x = 0; x + 1 < out_width; ++x) std::memcpy(out + 3 * x, upper + 6 * x, 4);
  const int32_t last = out_width - 1;
  out[3 * last] = upper[6 * last];
  out[3 * last + 1] = upper[6 * last + 1];
  out[3 * last + 2] = upper[6 * last + 2];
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
