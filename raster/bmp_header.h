#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "raster/color_mode.h"

namespace bmp2pyr {

// Bytes needed to parse a header: the 14-byte file header, the 40-byte info
// header. Longer info headers (V4, V5) carry nothing this tool needs.
inline constexpr size_t kBmpHeaderBytes = 54;
inline constexpr uint32_t kBmpFileHeaderBytes = 14;

// A checked, uncompressed 8-bit palette or 24-bit BMP.
struct BmpHeader {
  uint32_t pixelDataOffset = 0;  // file offset of the first stored row
  uint32_t infoHeaderSize = 0;   // 40, 52, 56, 108 or 124
  int32_t imageWidth = 0;        // > 0
  int32_t imageHeight = 0;       // > 0, whatever the row order
  bool topDown = false;          // rows stored top row first (negative height)
  int32_t bitsPerPixel = 0;      // 8 or 24
  int32_t bytesPerPixel = 0;     // 1 or 3
  ColorMode colorMode = ColorMode::kRgb24;
  uint32_t colorsUsed = 0;       // biClrUsed as stored (0 means "all")
  int32_t paletteEntries = 0;    // entries read: 8-bit only, colorsUsed (0: 256), at most 256
  int64_t rowStride = 0;         // stored row length, padded to 4 bytes

  // File offset of image row y, counted from the top of the image.
  int64_t RowOffset(int64_t y) const {
    return pixelDataOffset + (topDown ? y : imageHeight - 1 - y) * rowStride;
  }
};

// Checks the header bytes (at least the first kBmpHeaderBytes of the file, or
// the whole file when it is shorter) against the file's size and returns what
// they describe. Throws Error "<name>: <reason>" for anything this tool cannot
// convert: not a BMP, an unsupported variant, a pixel-data offset inside the
// headers or the palette ("corrupt"), or a pixel array that does not lie
// wholly inside the file ("truncated"). Bytes after the pixel array are
// allowed and ignored.
BmpHeader ParseBmpHeader(std::span<const uint8_t> header, uint64_t file_size,
                         const std::string& name);

}  // namespace bmp2pyr
