#include "raster/size_guard.h"

#include "platform/error.h"

namespace bmp2pyr {

void RefuseMorePixelsThanFileHolds(const std::string& name, int64_t width, int64_t height,
                                   uint64_t file_size, uint64_t max_pixels_per_byte) {
  // Both sides stay far inside 128 bits; compare without overflow in 64.
  const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * static_cast<uint64_t>(height);
  const unsigned __int128 most = static_cast<unsigned __int128>(file_size) * max_pixels_per_byte;
  if (width > 0 && height > 0 && pixels <= most) return;
  throw Error(name + ": corrupt: " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels cannot come from a file of " + std::to_string(file_size) + " bytes");
}

}  // namespace bmp2pyr
