#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace bmp2pyr {

// What a stored JPEG tile says about how it was made, so that tiles made
// later (an export's derived tiles) match it: its colour components and the
// quality its luminance table was scaled for.
struct JpegTraits {
  int components = 3;  // 1 for grey
  // The libjpeg quality (1..100) whose scaled standard luminance table is
  // closest to the stream's first table; exact for every tile our encoder
  // wrote.
  int quality = 75;
};

// Reads the markers of `jpeg` up to its first scan: the first quantisation
// table and the frame's component count. Nothing when the stream has no
// SOI, no frame or no 8-bit table before the scan, or is cut short. Reads
// only within `jpeg`.
std::optional<JpegTraits> ReadJpegTraits(std::span<const uint8_t> jpeg);

}  // namespace bmp2pyr
