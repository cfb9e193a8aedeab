/*
 * Turns the leading bytes of a BMP file into a BmpHeader, or throws an Error that starts with the
 * file's name. The checks go from signature to length to single fields, and end by comparing the
 * pixel data's extent with the file size. A header that is returned therefore has a positive width
 * and height, and its rows fit inside file_size.
 */
#include "bmpsource/bmp_header.h"

#include <limits>

#include "platform/byte_cursor.h"
#include "platform/error.h"

namespace bmp2pyr {

BmpHeader ParseBmpHeader(std::span<const uint8_t> header, uint64_t file_size,
                         const std::string& name) {
  auto fail = [&](const std::string& reason) -> Error { return Error(name + ": " + reason); };

  // Tested apart from the length, so that a short file of another kind is called no BMP rather
  // than truncated.
  if (header.size() < 2 || header[0] != 'B' || header[1] != 'M') {
    throw fail("not a BMP file (no \"BM\" signature)");
  }
  // Must precede the loads below, which read fixed offsets without checking the span.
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

  if (h.infoHeaderSize < 40) {
    throw fail("unsupported BMP variant (info header of " + std::to_string(h.infoHeaderSize) +
               " bytes; at least 40 needed)");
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
  // A negative height marks rows stored top first: -600 gives topDown and a height of 600.
  h.topDown = stored_height < 0;
  h.imageHeight = h.topDown ? -stored_height : stored_height;
  h.bytesPerPixel = h.bitsPerPixel / 8;
  h.colorMode = h.bytesPerPixel == 1 ? 2 : 0;

  // Width < 2^31 and 3 bytes a pixel keep these products far inside 64 bits.
  h.rowStride = (int64_t{h.imageWidth} * h.bytesPerPixel + 3) / 4 * 4;
  // Rows count with their padding: 5 pixels of 24 bits take 15 bytes, stride 16, so 10 rows need
  // 160.
  const uint64_t pixel_bytes = static_cast<uint64_t>(h.rowStride) * uint64_t(h.imageHeight);
  // The offset is tested first so that the unsigned subtraction cannot wrap. With offset 54 and
  // 160 pixel bytes, a file of 200 leaves 146 and is refused as needing 214; extra bytes at the
  // end are accepted.
  if (h.pixelDataOffset > file_size || pixel_bytes > file_size - h.pixelDataOffset) {
    throw fail("truncated: " + std::to_string(h.imageWidth) + " x " +
               std::to_string(h.imageHeight) + " pixels need " +
               std::to_string(uint64_t{h.pixelDataOffset} + pixel_bytes) +
               " bytes, the file has " + std::to_string(file_size));
  }
  return h;
}

}  // namespace bmp2pyr
