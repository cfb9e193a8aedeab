#include "raster/bmp_header.h"

#include <algorithm>
#include <limits>

#include "platform/byte_cursor.h"
#include "platform/error.h"

namespace bmp2pyr {

BmpHeader ParseBmpHeader(std::span<const uint8_t> header, uint64_t file_size,
                         const std::string& name) {
  auto fail = [&](const std::string& reason) -> Error { return Error(name + ": " + reason); };

  if (header.size() < 2 || header[0] != 'B' || header[1] != 'M') {
    throw fail("not a BMP file (no \"BM\" signature)");
  }
  if (header.size() < kBmpHeaderBytes || file_size < kBmpHeaderBytes) {
    throw fail("truncated: the file ends inside the BMP header");
  }
  const uint8_t* p = header.data();
  BmpHeader h;
  h.pixelDataOffset = LoadU32(p + 10);
  h.infoHeaderSize = LoadU32(p + 14);
  h.imageWidth = LoadI32(p + 18);
  const int32_t stored_height = LoadI32(p + 22);
  h.bitsPerPixel = LoadU16(p + 28);
  const uint32_t compression = LoadU32(p + 30);
  h.colorsUsed = LoadU32(p + 46);

  // The header size tells the variant; one whose fields we do not know
  // could put the pixels anywhere.
  if (h.infoHeaderSize != 40 && h.infoHeaderSize != 52 && h.infoHeaderSize != 56 &&
      h.infoHeaderSize != 108 && h.infoHeaderSize != 124) {
    throw fail("unsupported BMP variant (info header of " + std::to_string(h.infoHeaderSize) +
               " bytes; 40, 52, 56, 108 and 124 are read)");
  }
  if (h.bitsPerPixel != 8 && h.bitsPerPixel != 24) {
    throw fail("unsupported bit depth " + std::to_string(h.bitsPerPixel) +
               " (only 8-bit palette and 24-bit images are converted)");
  }
  if (compression != 0) {
    throw fail("unsupported compressed BMP (compression " + std::to_string(compression) +
               "; only uncompressed images are converted)");
  }
  if (h.imageWidth <= 0) throw fail("invalid width " + std::to_string(h.imageWidth));
  // INT32_MIN has no positive counterpart: refuse it before negating.
  if (stored_height == 0 || stored_height == std::numeric_limits<int32_t>::min()) {
    throw fail("invalid height " + std::to_string(stored_height));
  }
  h.topDown = stored_height < 0;
  h.imageHeight = h.topDown ? -stored_height : stored_height;
  h.bytesPerPixel = h.bitsPerPixel / 8;
  h.colorMode = h.bytesPerPixel == 1 ? ColorMode::kPalette8 : ColorMode::kRgb24;

  const uint64_t headers_end = uint64_t{kBmpFileHeaderBytes} + h.infoHeaderSize;
  if (h.pixelDataOffset < headers_end) {
    throw fail("corrupt: the pixel data offset " + std::to_string(h.pixelDataOffset) +
               " lies inside the headers, which end at " + std::to_string(headers_end));
  }
  if (h.bytesPerPixel == 1) {
    // Entries past 256 cannot be indexed by a byte and are not read.
    h.paletteEntries = static_cast<int32_t>(h.colorsUsed == 0 ? 256 : std::min<uint32_t>(h.colorsUsed, 256));
    const uint64_t palette_end = headers_end + 4 * uint64_t(h.paletteEntries);
    if (h.pixelDataOffset < palette_end) {
      throw fail("corrupt: the pixel data offset " + std::to_string(h.pixelDataOffset) +
                 " lies inside the palette, whose " + std::to_string(h.paletteEntries) +
                 " entries end at " + std::to_string(palette_end));
    }
  }

  // Width < 2^31 and 3 bytes a pixel keep these products far inside 64 bits.
  h.rowStride = (int64_t{h.imageWidth} * h.bytesPerPixel + 3) / 4 * 4;
  const uint64_t pixel_bytes = static_cast<uint64_t>(h.rowStride) * uint64_t(h.imageHeight);
  if (h.pixelDataOffset > file_size || pixel_bytes > file_size - h.pixelDataOffset) {
    throw fail("truncated: " + std::to_string(h.imageWidth) + " x " +
               std::to_string(h.imageHeight) + " pixels need " +
               std::to_string(uint64_t{h.pixelDataOffset} + pixel_bytes) +
               " bytes, the file has " + std::to_string(file_size));
  }
  return h;
}

}  // namespace bmp2pyr
