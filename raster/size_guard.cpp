/*
 * Two independent checks on an image's declared size, each returning quietly or throwing: one
 * against what the file's bytes could expand to, the other against the caller's limit. PngSource
 * runs them in that order once its header is read, before allocating row buffers.
 */
#include "raster/size_guard.h"

#include <algorithm>

#include "platform/error.h"

namespace bmp2pyr {

void RefuseMorePixelsThanFileHolds(const std::string& name, int64_t width, int64_t height,
                                   uint64_t file_size, uint64_t max_pixels_per_byte,
                                   uint64_t bits_per_pixel) {
  // Both sides stay far inside 128 bits (each factor below 2^64, the bits a
  // pixel below 2^32); compare without overflow in 64.
  const unsigned __int128 pixels = static_cast<unsigned __int128>(width) *
                                   static_cast<uint64_t>(height) *
                                   std::min<uint64_t>(bits_per_pixel, uint64_t{1} << 32);
  const unsigned __int128 most = static_cast<unsigned __int128>(file_size) * max_pixels_per_byte;
  // Equality passes, and a zero or negative side is refused with the same message. At 344 pixels a
  // byte, 1000 bytes allow 344,000 pixels: 500 x 600 passes, 600 x 600 throws.
  if (width > 0 && height > 0 && pixels <= most) return;
  throw Error(name, "corrupt: " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels cannot come from a file of " + std::to_string(file_size) +
                        " bytes");
}

PixelLimitError::PixelLimitError(const std::string& name, int64_t width, int64_t height,
                                 uint64_t limit)
    : Error(name, std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, more than the limit of " + std::to_string(limit)),
      limit_(limit) {}

// Signs are not tested here, so both sides must already be known to be positive. A limit of 0
// accepts every size, and an image exactly at the limit passes.
void RefuseMorePixelsThanAllowed(const std::string& name, int64_t width, int64_t height,
                                 uint64_t max_pixels) {
  // Sides below 2^32 each: the product fits 64 bits.
  if (max_pixels == 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= max_pixels) {
    return;
  }
  throw PixelLimitError(name, width, height, max_pixels);
}

}  // namespace bmp2pyr
