#pragma once

#include <cstdint>

namespace bmp2pyr {

// Unpacks a stored row of 1-, 2- or 4-bit palette indices (the leftmost
// pixel in the high bits of the first byte) into one byte a pixel. `in`
// holds at least ceil(width * bits / 8) bytes; `out` width bytes.
void UnpackIndices(const uint8_t* in, uint8_t* out, int32_t width, int bits);

}  // namespace bmp2pyr
