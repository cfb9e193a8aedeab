#pragma once

// What the row source fuzz targets share: the input (after a first byte of
// settings) is written to a file, opened with the source's Open function
// and read to the end in small bands. Only Error may come out, and what is
// delivered must have the shape the info promised.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/error.h"
#include "raster/raster_options.h"
#include "raster/row_source.h"

namespace bmp2pyr::fuzz {

using Opener = std::unique_ptr<RowSource> (*)(const std::string&, const RasterOptions&);

inline int ReadWholeSource(const uint8_t* data, size_t size, Opener open, const char* name) {
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  static const fs::path path =
      fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  // Settings byte: band rows (low 3 bits, 1..8), background (bit 3: black).
  const int32_t band_rows = (data[0] & 7) + 1;
  const RasterOptions options{.background = (data[0] & 8) ? 0x000000u : 0xFFFFFFu};
  try {
    const std::unique_ptr<RowSource> source = open(path.string(), options);
    const RasterInfo& info = source->info();
    if (info.width <= 0 || info.height <= 0) std::abort();
    if (info.colorMode == ColorMode::kPalette8 && (info.paletteSize < 1 || info.paletteSize > 256))
      std::abort();
    // Large declared images pass the size guard only from files the size
    // of real ones; decoding millions of pixels would only slow the search.
    if (int64_t{info.width} * info.height > (int64_t{1} << 22)) return 0;
    PixelBand band;
    for (int32_t y = 0; y < info.height; y += band_rows) {
      const int32_t count = std::min(band_rows, info.height - y);
      source->ReadRows(count, band);
      if (band.rows != count || band.width != info.width ||
          band.bytesPerPixel != info.bytesPerPixel() ||
          band.data.size() < band.stride * static_cast<size_t>(count)) {
        std::abort();
      }
    }
  } catch (const Error&) {
  }
  return 0;
}

}  // namespace bmp2pyr::fuzz
