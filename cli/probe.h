#pragma once

#include <string>

namespace bmp2pyr::cli {

// Prints what the source image `file` was recognised as (text, or JSON);
// returns the exit code. Throws Error when it is no image this tool reads.
int PrintProbe(const std::string& file, int page, bool json);

}  // namespace bmp2pyr::cli
