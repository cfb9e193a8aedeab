#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace bmp2pyr {

// The libjpeg quality (1 .. 100) whose scaled standard luminance table is
// nearest to the first 8-bit quantisation table (number 0) of the JPEG
// stream `jpeg`: the quality a stored tile was encoded at, so that tiles a
// server derives look like the stored ones. Nothing when the stream holds
// no such table before its first scan. Reads only within `jpeg`.
std::optional<int> EstimateJpegQuality(std::span<const uint8_t> jpeg);

}  // namespace bmp2pyr
