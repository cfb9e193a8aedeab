#include "pyramid/jpeg_traits.h"

#include <cstdlib>

namespace bmp2pyr {
namespace {

// The standard's luminance table (JPEG Annex K.1). Its sum is all the
// estimate compares, so the order (natural or zigzag) does not matter.
constexpr int kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The sum of the table libjpeg's jpeg_set_quality(quality, TRUE) makes.
int ScaledTableSum(int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  int sum = 0;
  for (int v : kStandardLuminance) {
    int q = (v * scale + 50) / 100;
    q = q < 1 ? 1 : (q > 255 ? 255 : q);  // force_baseline
    sum += q;
  }
  return sum;
}

int QualityOfTableSum(int sum) {
  int best = 75, best_gap = -1;
  for (int quality = 1; quality <= 100; ++quality) {
    const int gap = std::abs(ScaledTableSum(quality) - sum);
    if (best_gap < 0 || gap < best_gap) {
      best = quality;
      best_gap = gap;
    }
  }
  return best;
}

}  // namespace

std::optional<JpegTraits> ReadJpegTraits(std::span<const uint8_t> jpeg) {
  // JPEG markers are big-endian: FF xx, then a 16-bit length that counts
  // itself.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::optional<int> table_sum;
  std::optional<int> components;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) return std::nullopt;
    const uint8_t marker = jpeg[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // scan or end: no more tables
    const size_t length = size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > jpeg.size()) return std::nullopt;
    const uint8_t* body = jpeg.data() + pos + 4;
    const size_t body_size = length - 2;
    if (marker == 0xDB && !table_sum) {
      // Pq (precision) in the high nibble: 0 is 8-bit, 64 one-byte values.
      if (body_size >= 65 && (body[0] >> 4) == 0) {
        int sum = 0;
        for (int i = 1; i <= 64; ++i) sum += body[i];
        table_sum = sum;
      }
    } else if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && !components) {
      // P, Y, X, Nf
      if (body_size < 6) return std::nullopt;
      components = body[5];
    }
    pos += 2 + length;
  }
  if (!table_sum || !components) return std::nullopt;
  return JpegTraits{*components, QualityOfTableSum(*table_sum)};
}

}  // namespace bmp2pyr
