#pragma once

// Reads a whole row source back as the builder would, for checking decoded
// pixels against the image a test wrote.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/row_source.h"

namespace bmp2pyr::testing {

// Every row of `source`, top row first, packed: width * bytesPerPixel()
// bytes a row (blue, green, red, or one palette index). Bands of `band_rows`
// rows (the last may be shorter), so a source's band seams are crossed.
inline std::vector<uint8_t> ReadAllRows(RowSource& source, int32_t band_rows = 3) {
  const RasterInfo& info = source.info();
  const size_t row_bytes =
      static_cast<size_t>(info.width) * static_cast<size_t>(info.bytesPerPixel());
  std::vector<uint8_t> pixels;
  pixels.reserve(row_bytes * static_cast<size_t>(info.height));
  PixelBand band;
  for (int32_t y = 0; y < info.height;) {
    const int32_t count = std::min(band_rows, info.height - y);
    source.ReadRows(count, band);
    for (int32_t k = 0; k < count; ++k) {
      pixels.insert(pixels.end(), band.Row(k), band.Row(k) + row_bytes);
    }
    y += count;
  }
  return pixels;
}

}  // namespace bmp2pyr::testing
