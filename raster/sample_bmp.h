#pragma once

#include <cstdint>
#include <string>

namespace bmp2pyr {

// Writes a deterministic, photo-like test image (smooth gradients, a fine
// texture and hard-edged shapes; neither flat nor noise) as a classic
// bottom-up BMP with a 40-byte info header. bits is 8 (256-entry palette,
// ordered dithering) or 24. Rows are generated and written one at a time, so
// any size can be made in little memory. Throws Error on bad arguments or a
// write failure.
void WriteSampleBmp(const std::string& path, int32_t width, int32_t height, int bits);

}  // namespace bmp2pyr
