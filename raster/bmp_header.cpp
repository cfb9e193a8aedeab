#include "raster/bmp_header.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "raster/size_guard.h"

namespace bmp2pyr {
namespace {

// RLE data has no size of its own: an end-of-bitmap lets two bytes paint any
// image (its pixels take the background). So the guard against a header that
// claims an absurd size is a common-sense bound, not the coding's limit: runs
// give at most 127.5 pixels a byte, and an end-of-line alone (two bytes) ends
// a row of up to 131072 blank pixels. Larger claims, which only deltas or an
// early end could make of so few bytes, are refused as corrupt.
constexpr uint64_t kRlePixelsPerByte = 65536;

bool IsWindowsSize(uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// A mask is one run of bits (or none).
bool IsOneRun(uint32_t mask) {
  if (mask == 0) return true;
  const uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

uint32_t MaskBytesAfterInfoHeader(uint32_t info_header_size, BmpCompression compression) {
  if (info_header_size != 40) return 0;
  if (compression == BmpCompression::kBitfields) return 12;
  if (compression == BmpCompression::kAlphaBitfields) return 16;
  return 0;
}

BmpHeader ParseBmpHeader(std::span<const uint8_t> header, uint64_t file_size,
                         const std::string& name) {
  auto fail = [&](const std::string& reason) -> Error { return Error(name, reason); };
  auto truncated_header = [&] { return fail("truncated: the file ends inside the BMP header"); };

  if (header.size() < 2 || header[0] != 'B' || header[1] != 'M') {
    throw fail("not a BMP file (no \"BM\" signature)");
  }
  if (header.size() < 18 || file_size < 18) throw truncated_header();
  BmpHeader h;
  h.fileSize = LoadU32(header.data() + 2);
  h.pixelDataOffset = LoadU32(header.data() + 10);
  h.infoHeaderSize = LoadU32(header.data() + 14);

  // The header size tells the variant; one whose fields we do not know
  // could put the pixels anywhere.
  if (h.infoHeaderSize == 12) {
    h.kind = BmpHeaderKind::kOs2v1;
  } else if (IsWindowsSize(h.infoHeaderSize)) {
    h.kind = BmpHeaderKind::kWindows;
  } else if (h.infoHeaderSize >= 16 && h.infoHeaderSize <= 64) {
    h.kind = BmpHeaderKind::kOs2v2;
  } else {
    throw fail("unsupported BMP variant (info header of " + std::to_string(h.infoHeaderSize) +
               " bytes; 12, 16 to 64, 108 and 124 are read)");
  }
  // The fields this tool reads, with those past a short OS/2 2.x header
  // zero, as that variant defines them.
  const size_t info_end = kBmpFileHeaderBytes + h.infoHeaderSize;
  if (header.size() < std::min<size_t>(info_end, kBmpHeaderBytes) || file_size < info_end) {
    throw truncated_header();
  }
  uint8_t p[kBmpHeaderBytes] = {};
  std::memcpy(p, header.data(), std::min(header.size(), kBmpHeaderBytes));

  int64_t stored_height = 0;
  BmpCompression& compression = h.compression;
  if (h.kind == BmpHeaderKind::kOs2v1) {
    h.imageWidth = LoadU16(p + 18);
    stored_height = LoadU16(p + 20);
    h.bitsPerPixel = LoadU16(p + 24);
  } else {
    if (h.kind == BmpHeaderKind::kOs2v2 && info_end < kBmpHeaderBytes) {
      std::memset(p + info_end, 0, kBmpHeaderBytes - info_end);
    }
    h.imageWidth = LoadI32(p + 18);
    stored_height = LoadI32(p + 22);
    h.bitsPerPixel = LoadU16(p + 28);
    compression = static_cast<BmpCompression>(LoadU32(p + 30));
    h.imageSize = LoadU32(p + 34);
    h.pixelsPerMeterX = LoadI32(p + 38);
    h.pixelsPerMeterY = LoadI32(p + 42);
    h.colorsUsed = LoadU32(p + 46);
    h.colorsImportant = LoadU32(p + 50);
  }

  // A BMP has one colour plane, always; any other count is a damaged header.
  const uint16_t planes = LoadU16(p + (h.kind == BmpHeaderKind::kOs2v1 ? 22 : 26));
  if (planes != 1) throw fail("corrupt: " + std::to_string(planes) + " colour planes (must be 1)");
  if (h.imageWidth <= 0) throw fail("invalid width " + std::to_string(h.imageWidth));
  // INT32_MIN has no positive counterpart: refuse it before negating.
  if (stored_height == 0 || stored_height == std::numeric_limits<int32_t>::min()) {
    throw fail("invalid height " + std::to_string(stored_height));
  }
  h.topDown = stored_height < 0;
  h.imageHeight = static_cast<int32_t>(h.topDown ? -stored_height : stored_height);

  // The compression, checked against the bit depth. Code 3 and 4 mean other
  // things in an OS/2 2.x header than in a Windows one.
  const bool os2v2 = h.kind == BmpHeaderKind::kOs2v2;
  const int bits = h.bitsPerPixel;
  auto needs = [&](const char* form, const char* depths) {
    return fail(std::string(form) + " needs " + depths + " bits a pixel, this image has " +
                std::to_string(bits));
  };
  if (bits == 64) throw fail("64-bit BMP is not read");
  switch (compression) {
    case BmpCompression::kRgb:
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
          bits != 32) {
        throw fail("unsupported bit depth " + std::to_string(bits) +
                   " (1, 2, 4, 8, 16, 24 and 32 are read)");
      }
      h.coding = BmpCoding::kUncompressed;
      break;
    case BmpCompression::kRle8:
      if (bits != 8) throw needs("RLE8 (compression 1)", "8");
      h.coding = BmpCoding::kRle8;
      break;
    case BmpCompression::kRle4:
      if (bits != 4) throw needs("RLE4 (compression 2)", "4");
      h.coding = BmpCoding::kRle4;
      break;
    case BmpCompression::kBitfields:
      if (os2v2) throw fail("OS/2 Huffman 1D compressed BMP is not read");
      if (bits != 16 && bits != 32) throw needs("BITFIELDS (compression 3)", "16 or 32");
      h.coding = BmpCoding::kBitfields;
      break;
    case BmpCompression::kJpeg:
      if (os2v2) throw fail("OS/2 RLE24 compressed BMP is not read");
      throw fail("BMP holding a JPEG image (BI_JPEG) is not read");
    case BmpCompression::kPng:
      throw fail("BMP holding a PNG image (BI_PNG) is not read");
    case BmpCompression::kAlphaBitfields:
      // An OS/2 header has no masks where ALPHABITFIELDS keeps them.
      if (os2v2) throw fail("OS/2 BMP with compression 6 is not read");
      if (bits != 16 && bits != 32) throw needs("ALPHABITFIELDS (compression 6)", "16 or 32");
      h.coding = BmpCoding::kBitfields;
      break;
    default:
      throw fail("unsupported BMP compression " +
                 std::to_string(static_cast<uint32_t>(compression)));
  }
  const bool rle = h.coding == BmpCoding::kRle8 || h.coding == BmpCoding::kRle4;
  h.bytesPerPixel = bits <= 8 ? 1 : 3;
  h.colorMode = bits <= 8 ? ColorMode::kPalette8 : ColorMode::kRgb24;

  // Colour masks: given after a 40-byte header (three, or four with
  // ALPHABITFIELDS), inside a longer one; fixed for BI_RGB.
  uint64_t headers_end = info_end;
  if (h.coding == BmpCoding::kBitfields) {
    const uint32_t masks_after = MaskBytesAfterInfoHeader(h.infoHeaderSize, compression);
    if (masks_after != 0) {
      headers_end += masks_after;
      if (header.size() < headers_end || file_size < headers_end) throw truncated_header();
    }
    h.masks = {LoadU32(p + 54), LoadU32(p + 58), LoadU32(p + 62),
               (h.infoHeaderSize >= 56 || masks_after == 16) ? LoadU32(p + 66) : 0};
    // No colour mask at all leaves no pixel to read: damage, not a form.
    if (h.masks.red == 0 && h.masks.green == 0 && h.masks.blue == 0) {
      throw fail("corrupt: the BITFIELDS colour masks are all zero");
    }
    for (const uint32_t mask : {h.masks.red, h.masks.green, h.masks.blue, h.masks.alpha}) {
      if (!IsOneRun(mask))
        throw fail("unsupported BITFIELDS mask " + Hex(mask) + " (not one run of bits)");
      if (bits == 16 && mask > 0xFFFF) {
        throw fail("corrupt: BITFIELDS mask " + Hex(mask) + " lies outside a 16-bit pixel");
      }
    }
  } else if (bits == 16) {
    h.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    h.masks = {0xFF0000, 0xFF00, 0xFF, 0};
  }
  if (h.pixelDataOffset < headers_end) {
    throw fail("corrupt: the pixel data offset " + std::to_string(h.pixelDataOffset) +
               " lies inside the headers, which end at " + std::to_string(headers_end));
  }

  if (bits <= 8) {
    const int32_t most = int32_t{1} << bits;
    h.paletteOffset = static_cast<uint32_t>(headers_end);
    if (h.kind == BmpHeaderKind::kOs2v1) {
      // No count field: the entries are those that fit before the pixels,
      // as many as the depth indexes.
      h.paletteEntryBytes = 3;
      h.paletteEntries =
          static_cast<int32_t>(std::min<uint64_t>(most, (h.pixelDataOffset - headers_end) / 3));
      if (h.paletteEntries == 0) {
        throw fail("corrupt: the pixel data offset " + std::to_string(h.pixelDataOffset) +
                   " leaves no room for a palette after the headers");
      }
    } else {
      // Entries the depth cannot index are not read.
      h.paletteEntries =
          static_cast<int32_t>(h.colorsUsed == 0 ? most : std::min<uint32_t>(h.colorsUsed, most));
      const uint64_t palette_end = headers_end + 4 * uint64_t(h.paletteEntries);
      if (h.pixelDataOffset < palette_end) {
        throw fail("corrupt: the pixel data offset " + std::to_string(h.pixelDataOffset) +
                   " lies inside the palette, whose " + std::to_string(h.paletteEntries) +
                   " entries end at " + std::to_string(palette_end));
      }
    }
  }

  if (rle) {
    if (h.pixelDataOffset >= file_size) {
      throw fail("truncated: the RLE data would start at " + std::to_string(h.pixelDataOffset) +
                 ", the file has " + std::to_string(file_size) + " bytes");
    }
    RefuseMorePixelsThanFileHolds(name, h.imageWidth, h.imageHeight, file_size, kRlePixelsPerByte);
    return h;
  }
  // Width < 2^31 and 32 bits a pixel keep these products far inside 64 bits.
  h.rowStride = (int64_t{h.imageWidth} * bits + 31) / 32 * 4;
  const uint64_t pixel_bytes = static_cast<uint64_t>(h.rowStride) * uint64_t(h.imageHeight);
  if (h.pixelDataOffset > file_size || pixel_bytes > file_size - h.pixelDataOffset) {
    throw fail("truncated: " + std::to_string(h.imageWidth) + " x " +
               std::to_string(h.imageHeight) + " pixels need " +
               std::to_string(uint64_t{h.pixelDataOffset} + pixel_bytes) + " bytes, the file has " +
               std::to_string(file_size));
  }
  return h;
}

std::vector<uint8_t> EncodeBmpHeader(const BmpHeader& h) {
  std::vector<uint8_t> out{'B', 'M'};
  AppendU32(out, h.fileSize);
  AppendU32(out, 0);  // reserved
  AppendU32(out, h.pixelDataOffset);
  std::vector<uint8_t> info;
  AppendU32(info, h.infoHeaderSize);
  if (h.infoHeaderSize == 12) {
    AppendU16(info, static_cast<uint16_t>(h.imageWidth));
    AppendU16(info, static_cast<uint16_t>(h.imageHeight));
    AppendU16(info, 1);  // planes
    AppendU16(info, static_cast<uint16_t>(h.bitsPerPixel));
  } else {
    AppendI32(info, h.imageWidth);
    // Two's complement wraps INT32_MIN onto itself, as a file can hold it.
    AppendI32(info, static_cast<int32_t>(h.topDown ? -int64_t{h.imageHeight} : h.imageHeight));
    AppendU16(info, 1);  // planes
    AppendU16(info, static_cast<uint16_t>(h.bitsPerPixel));
    AppendU32(info, static_cast<uint32_t>(h.compression));
    AppendU32(info, h.imageSize);
    AppendI32(info, h.pixelsPerMeterX);
    AppendI32(info, h.pixelsPerMeterY);
    AppendU32(info, h.colorsUsed);
    AppendU32(info, h.colorsImportant);
    for (const uint32_t m : {h.masks.red, h.masks.green, h.masks.blue, h.masks.alpha}) {
      AppendU32(info, m);
    }
    info.resize(124, 0);  // V5's colour space, intent and profile: none
  }
  info.resize(h.infoHeaderSize, 0);
  out.insert(out.end(), info.begin(), info.end());
  const uint32_t masks_after = MaskBytesAfterInfoHeader(h.infoHeaderSize, h.compression);
  const uint32_t masks[4] = {h.masks.red, h.masks.green, h.masks.blue, h.masks.alpha};
  for (uint32_t i = 0; i < masks_after / 4; ++i) AppendU32(out, masks[i]);
  return out;
}

std::string DescribeBmpForm(const BmpHeader& h) {
  const int bits = h.bitsPerPixel;
  std::string form = std::to_string(bits) + "-bit";
  if (bits <= 8) {
    const int32_t most = int32_t{1} << bits;
    form += " palette (" +
            (h.paletteEntries == most
                 ? std::to_string(most)
                 : std::to_string(h.paletteEntries) + " of " + std::to_string(most)) +
            " entries)";
  } else if (h.coding == BmpCoding::kBitfields) {
    const BmpMasks& m = h.masks;
    form += std::string(h.compression == BmpCompression::kAlphaBitfields ? ", ALPHABITFIELDS "
                                                                         : ", BITFIELDS ") +
            std::to_string(std::popcount(m.red)) + "-" + std::to_string(std::popcount(m.green)) +
            "-" + std::to_string(std::popcount(m.blue));
    if (m.alpha != 0)
      form += " with " + std::to_string(std::popcount(m.alpha)) + "-bit alpha (composited)";
  } else if (bits == 16) {
    form += " 5-5-5";
  } else if (bits == 32) {
    form += " (fourth byte unused)";
  }
  if (h.coding == BmpCoding::kRle8) form += ", RLE8";
  if (h.coding == BmpCoding::kRle4) form += ", RLE4";
  form += h.topDown ? ", top-down" : ", bottom-up";
  switch (h.kind) {
    case BmpHeaderKind::kOs2v1:
      form += ", OS/2 1.x header";
      break;
    case BmpHeaderKind::kOs2v2:
      form += ", OS/2 2.x header";
      break;
    case BmpHeaderKind::kWindows:
      if (h.infoHeaderSize == 52) form += ", V2 header";
      if (h.infoHeaderSize == 56) form += ", V3 header";
      if (h.infoHeaderSize == 108) form += ", V4 header";
      if (h.infoHeaderSize == 124) form += ", V5 header";
      break;
  }
  return form;
}

}  // namespace bmp2pyr
