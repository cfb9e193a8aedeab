#pragma once

// BMP files of every form a reader meets, written by the tests from the
// pixels they mean: OS/2 1.x and 2.x, Windows 40-byte to V5 headers, 1 to 32
// bits, colour masks, RLE data given as stored.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "platform/byte_cursor.h"
#include "raster/bmp_header.h"

namespace bmp2pyr::testing {

struct BmpForm {
  int32_t width = 5;
  int32_t height = 3;
  int bits = 24;
  uint32_t headerSize =
      40;  // 12 (OS/2 1.x), 16..64 (OS/2 2.x but 40, 52, 56), 40, 52, 56, 108, 124
  uint32_t compression = 0;  // 0, 1 (RLE8), 2 (RLE4), 3 (BITFIELDS), 6 (ALPHABITFIELDS), or any
  bool topDown = false;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (written for compression 3 and 6)
  uint32_t colorsUsed = 0;           // the header's count (OS/2 1.x has none)
  int paletteEntries = 0;            // entries written
  // Stored value of each pixel, top row first: an index, a 16/32-bit pixel,
  // or 0xRRGGBB (24-bit).
  std::vector<uint32_t> pixels{};
  std::vector<uint8_t> rle{};  // compression 1 and 2: the data as stored
};

// The palette entry i every form writes.
inline uint32_t FormPaletteRgb(int i) {
  return (uint32_t(i * 37 & 255) << 16) | (uint32_t((255 - i * 11) & 255) << 8) |
         uint32_t((i * 5) ^ 0x5A) % 256;
}

// A pixel of channel values (each within its mask's width) as stored.
inline uint32_t PackMasks(const uint32_t masks[4], const uint32_t values[4]) {
  uint32_t pixel = 0;
  for (int c = 0; c < 4; ++c) {
    if (masks[c] != 0) pixel |= (values[c] << std::countr_zero(masks[c])) & masks[c];
  }
  return pixel;
}

inline std::vector<uint8_t> MakeBmpForm(const BmpForm& f) {
  const bool os2v1 = f.headerSize == 12;
  const auto compression = static_cast<BmpCompression>(f.compression);
  const bool rle = compression == BmpCompression::kRle8 || compression == BmpCompression::kRle4;
  const uint32_t entry_bytes = os2v1 ? 3 : 4;
  const size_t stride = (size_t(f.width) * size_t(f.bits) + 31) / 32 * 4;

  BmpHeader header;
  header.pixelDataOffset = kBmpFileHeaderBytes + f.headerSize +
                           MaskBytesAfterInfoHeader(f.headerSize, compression) +
                           f.paletteEntries * entry_bytes;
  header.fileSize = static_cast<uint32_t>(
      header.pixelDataOffset + (rle ? f.rle.size() : stride * size_t(std::max(f.height, 0))));
  header.infoHeaderSize = f.headerSize;
  header.imageWidth = f.width;
  header.imageHeight = f.height;
  header.topDown = f.topDown;
  header.bitsPerPixel = f.bits;
  header.compression = compression;
  header.imageSize = 0;  // 0 is allowed, and readers must not need it
  header.pixelsPerMeterX = 2835;
  header.pixelsPerMeterY = 2835;
  header.colorsUsed = f.colorsUsed;
  header.masks = {f.masks[0], f.masks[1], f.masks[2], f.masks[3]};
  std::vector<uint8_t> b = EncodeBmpHeader(header);
  for (int i = 0; i < f.paletteEntries; ++i) {
    const uint32_t rgb = FormPaletteRgb(i);
    b.insert(b.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
    if (!os2v1) b.push_back(0);
  }

  if (rle) {
    b.insert(b.end(), f.rle.begin(), f.rle.end());
  } else {
    for (int32_t k = 0; k < f.height; ++k) {
      const int32_t y = f.topDown ? k : f.height - 1 - k;
      // Unused bits and padding are ones, so reading them as pixels shows.
      std::vector<uint8_t> row(stride, 0xFF);
      for (int32_t x = 0; x < f.width; ++x) {
        const uint64_t v = f.pixels[size_t(y) * size_t(f.width) + size_t(x)];
        if (f.bits < 8 && 8 % f.bits != 0) {
          continue;  // a depth no BMP has: only its size matters
        } else if (f.bits < 8) {
          const size_t bit = size_t(x) * size_t(f.bits);
          const int shift = 8 - f.bits - int(bit % 8);
          row[bit / 8] =
              uint8_t((row[bit / 8] & ~(((1u << f.bits) - 1) << shift)) | (uint32_t(v) << shift));
        } else {
          for (int i = 0; i < f.bits / 8; ++i)
            row[size_t(x) * size_t(f.bits / 8) + i] = uint8_t(v >> (8 * i));
        }
      }
      b.insert(b.end(), row.begin(), row.end());
    }
  }
  return b;
}

}  // namespace bmp2pyr::testing
