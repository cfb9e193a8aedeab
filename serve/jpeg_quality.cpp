#include "serve/jpeg_quality.h"

#include <cstdlib>

namespace bmp2pyr {
namespace {

// The luminance table of the JPEG standard (Annex K), in zigzag order as a
// DQT segment stores it; libjpeg scales it for a quality.
constexpr int kStandardLuminance[64] = {
    16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
    26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
    56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};

// jpeg_quality_scaling and jpeg_add_quant_table with force_baseline.
int ScaledEntry(int standard, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  const long value = (long{standard} * scale + 50) / 100;
  return value < 1 ? 1 : value > 255 ? 255 : static_cast<int>(value);
}

}  // namespace

std::optional<int> EstimateJpegQuality(std::span<const uint8_t> jpeg) {
  size_t at = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return std::nullopt;
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // a scan, or the end
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    if (marker == 0xDB) {
      // One or more tables: a byte of precision and number, then 64 (or
      // 128 16-bit) entries.
      size_t t = at + 4;
      const size_t end = at + 2 + length;
      while (t < end) {
        const int precision = jpeg[t] >> 4, number = jpeg[t] & 0x0F;
        const size_t bytes = precision == 0 ? 64 : 128;
        if (t + 1 + bytes > end) return std::nullopt;
        if (precision == 0 && number == 0) {
          int best = 0;
          long best_distance = -1;
          for (int q = 1; q <= 100; ++q) {
            long distance = 0;
            for (int i = 0; i < 64; ++i) {
              distance +=
                  std::abs(int{jpeg[t + 1 + size_t(i)]} - ScaledEntry(kStandardLuminance[i], q));
            }
            if (best_distance < 0 || distance < best_distance) {
              best = q;
              best_distance = distance;
            }
          }
          return best;
        }
        t += 1 + bytes;
      }
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace bmp2pyr
