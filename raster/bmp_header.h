#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "raster/color_mode.h"

namespace bmp2pyr {

// Bytes needed to parse a header: the 14-byte file header and the first 56
// bytes of the info header, which hold every field this tool reads (the
// colour masks end there in V3 to V5 headers, and after a 40-byte header the
// masks that follow it end there too). A shorter file is passed whole.
inline constexpr size_t kBmpHeaderBytes = 70;
inline constexpr uint32_t kBmpFileHeaderBytes = 14;

// The compression field's codes, by their Windows names (in an OS/2 2.x
// header 3 is Huffman 1D and 4 RLE24). A file may hold any other value.
enum class BmpCompression : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitfields = 6,
};

// Bytes of colour masks stored right after a 40-byte info header: 12 with
// BITFIELDS, 16 with ALPHABITFIELDS, none otherwise (longer headers hold
// them inside).
uint32_t MaskBytesAfterInfoHeader(uint32_t info_header_size, BmpCompression compression);

// How the pixels are stored (the compression field, as far as it is read).
enum class BmpCoding : uint8_t {
  kUncompressed,  // BI_RGB
  kBitfields,     // BI_BITFIELDS or BI_ALPHABITFIELDS: 16 or 32 bits, masks
  kRle8,
  kRle4,
};

// The info header's family: OS/2 1.x (12 bytes, 16-bit sizes, 3-byte palette
// entries), OS/2 2.x (16 to 64 bytes, other than Windows' sizes) or Windows
// (40, 52, 56, 108, 124 bytes).
enum class BmpHeaderKind : uint8_t { kOs2v1, kOs2v2, kWindows };

// Where the colour of a 16- or 32-bit pixel lies: one run of bits a channel
// (a zero alpha mask: no alpha, the pixels are opaque).
struct BmpMasks {
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
  friend bool operator==(const BmpMasks&, const BmpMasks&) = default;
};

// A checked BMP this tool converts.
struct BmpHeader {
  uint32_t pixelDataOffset = 0;  // file offset of the first stored row (or of the RLE data)
  uint32_t infoHeaderSize = 0;   // 12, 16..64, 108 or 124
  BmpHeaderKind kind = BmpHeaderKind::kWindows;
  int32_t imageWidth = 0;     // > 0
  int32_t imageHeight = 0;    // > 0, whatever the row order
  bool topDown = false;       // rows stored top row first (negative height)
  int32_t bitsPerPixel = 0;   // 1, 2, 4, 8, 16, 24 or 32 as stored
  int32_t bytesPerPixel = 0;  // delivered: 1 (palette index) or 3 (blue, green, red)
  ColorMode colorMode = ColorMode::kRgb24;
  BmpCoding coding = BmpCoding::kUncompressed;
  BmpCompression compression = BmpCompression::kRgb;  // as stored (kRgb in OS/2 1.x)
  BmpMasks masks;                                     // kBitfields, and 16-bit BI_RGB (5-5-5)
  uint32_t colorsUsed = 0;                            // biClrUsed as stored (0 means "all")
  int32_t paletteEntries = 0;     // entries read: palette images only, at most 2^bits
  uint32_t paletteOffset = 0;     // file offset of the first palette entry
  int32_t paletteEntryBytes = 4;  // 3 in OS/2 1.x files
  int64_t rowStride = 0;          // stored row length, padded to 4 bytes (uncompressed)
  // Stored as written and not relied on. The info header's four are 0 where
  // it ends before them (OS/2 1.x, short OS/2 2.x headers).
  uint32_t fileSize = 0;   // the file header's size of the file
  uint32_t imageSize = 0;  // bytes of pixel data; 0 is allowed for BI_RGB
  int32_t pixelsPerMeterX = 0;
  int32_t pixelsPerMeterY = 0;
  uint32_t colorsImportant = 0;

  // File offset of image row y, counted from the top of the image
  // (uncompressed only).
  int64_t RowOffset(int64_t y) const {
    return pixelDataOffset + (topDown ? y : imageHeight - 1 - y) * rowStride;
  }
};

// Checks the header bytes (at least the first kBmpHeaderBytes of the file, or
// the whole file when it is shorter) against the file's size and returns what
// they describe. Throws Error "<name>: <reason>" for anything this tool cannot
// convert: not a BMP, a form it does not read (named), a pixel-data offset
// inside the headers or the palette ("corrupt"), a pixel array that does not
// lie wholly inside the file ("truncated"), or RLE data too short for the
// image it declares. Bytes after the pixel array are allowed and ignored.
BmpHeader ParseBmpHeader(std::span<const uint8_t> header, uint64_t file_size,
                         const std::string& name);

// The inverse of ParseBmpHeader: the 14-byte file header, the info header
// of infoHeaderSize bytes and, after a 40-byte BITFIELDS or ALPHABITFIELDS
// header, its masks. Written are the fields as stored (pixelDataOffset,
// infoHeaderSize, width, height, negated when topDown, bitsPerPixel,
// compression, masks, colorsUsed and the five not relied on); the fields
// ParseBmpHeader derives are ignored, and nothing is checked, so that tests
// can write the forms the parser refuses. OS/2 1.x headers hold 16-bit
// sizes. Past its first 40 bytes an info header is laid out as Windows' V5
// cut to its size: the masks, then zeros (the colour space). The palette and
// the pixels are the caller's to write.
std::vector<uint8_t> EncodeBmpHeader(const BmpHeader& header);

// "4-bit palette (12 of 16 entries), RLE4, bottom-up, OS/2 1.x header".
std::string DescribeBmpForm(const BmpHeader& header);

}  // namespace bmp2pyr
