/*
 * Spreads packed palette indices into one byte a pixel through a template per depth, which fixes
 * the shift and mask; another depth leaves the output untouched.
 */
#include "raster/bmp_indices.h"

namespace bmp2pyr {
namespace {

// One loop a depth: whole bytes first, then the pixels of the last one.
template <int kBits>
void Unpack(const uint8_t* in, uint8_t* out, int32_t width) {
  constexpr int kPerByte = 8 / kBits;
  constexpr unsigned kMask = (1u << kBits) - 1;
  const int32_t whole = width / kPerByte;
  for (int32_t i = 0; i < whole; ++i) {
    const unsigned byte = in[i];
    for (int k = 0; k < kPerByte; ++k) {
      // At 2 bits the shifts are 6, 4, 2 and 0, so the byte 0xB4 gives pixels 2, 3, 1, 0.
      out[k] = static_cast<uint8_t>((byte >> (8 - kBits * (k + 1))) & kMask);
    }
    out += kPerByte;
  }
  const int rest = width % kPerByte;
  for (int k = 0; k < rest; ++k) {
    // Reached only with pixels left over, so a row ending on a byte boundary reads nothing past
    // it.
    out[k] = static_cast<uint8_t>((in[whole] >> (8 - kBits * (k + 1))) & kMask);
  }
}

}  // namespace

void UnpackIndices(const uint8_t* in, uint8_t* out, int32_t width, int bits) {
  switch (bits) {
    case 1:
      Unpack<1>(in, out, width);
      break;
    case 2:
      Unpack<2>(in, out, width);
      break;
    case 4:
      Unpack<4>(in, out, width);
      break;
  }
}

}  // namespace bmp2pyr
