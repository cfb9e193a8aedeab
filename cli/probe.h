#pragma once

#include <cstdint>
#include <string>

#include "raster/raster_options.h"

namespace bmp2pyr::cli {

// Prints what the source image `file` was recognised as (text, or JSON);
// returns the exit code. Throws Error when it is no image this tool reads,
// or one of more than `max_pixels` pixels (0: no limit).
int PrintProbe(const std::string& file, int page, bool json,
               uint64_t max_pixels = kDefaultMaxPixels);

// The help of --max-pixels, which convert and probe share.
std::string MaxPixelsHelp();

}  // namespace bmp2pyr::cli
