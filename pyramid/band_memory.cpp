/*
 * Estimates the bytes that the tile rows of level 1 take during a pass, and throws if the
 * machine's physical memory is smaller.
 */
#include "pyramid/band_memory.h"

#include <cstdint>

#include "platform/error.h"
#include "raster/whole_image_memory.h"

namespace bmp2pyr {

void RefuseBandsBeyondMemory(const std::string& source, const RasterInfo& info,
                             const LevelGrid& first, int jobs) {
  const int32_t rows = TileAt(first, 0, 0).scaledHeight();
  // Below 2^31 * 2^16 * 3 * (jobs + 6): far inside 64 bits.
  const uint64_t need =
      uint64_t(info.width) * uint64_t(rows) * uint64_t(info.bytesPerPixel()) * uint64_t(jobs + 6);
  // Equality passes. Rows of 100000 x 1000 pixels at 3 bytes with 2 jobs need 2.4 GB.
  if (need <= PhysicalMemoryBytes()) return;
  throw Error(source, "its tile rows of " + std::to_string(info.width) + " x " +
                          std::to_string(rows) + " pixels need about " + MemoryText(need) +
                          " at once, which cannot be had");
}

}  // namespace bmp2pyr
