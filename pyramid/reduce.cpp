#include "pyramid/reduce.h"

#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace bmp2pyr {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Three pixels at a time with SSSE3's byte shuffle: pixels 0, 2 and 4 of a
// 16-byte load (bytes 0-2, 6-8, 12-14) to the front of a 16-byte store,
// whose other 7 bytes the next store (or the caller's loop) overwrites.
// Returns the pixels made: it stops when fewer than 6 remain, so that
// neither the load nor the store reaches past the rows.
__attribute__((target("ssse3"))) int32_t ReduceRgbNearestSsse3(const uint8_t* upper,
                                                               int32_t out_width, uint8_t* out) {
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
  int32_t x = 0;
  for (; x + 6 <= out_width; x += 3) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 6 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(in, pick));
  }
  return x;
}
#endif

}  // namespace

void ReduceRowNearest(const uint8_t* upper, int bpp, int32_t out_width, uint8_t* out) {
  if (bpp == 1) {
    for (int32_t x = 0; x < out_width; ++x) out[x] = upper[2 * x];
    return;
  }
  int32_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) x = ReduceRgbNearestSsse3(upper, out_width, out);
#endif
  // Four pixels at a time: four 4-byte loads (each takes a pixel and the
  // byte after it) shifted together into three 4-byte stores, so nothing
  // past the four is written. The last load ends at byte 21 of the group's
  // 24 in `upper`. The shifts assume little-endian words.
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
