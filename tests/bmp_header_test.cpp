/*
 * Checks that BMP headers are parsed into the right fields, that bad ones are refused by name, and
 * that encoding reverses parsing. The tests build whole files in memory and pass them through
 * Parse, which hands the parser a limited run of leading bytes together with the full file size.
 * The refusal tests take a good file and change single fields by byte offset. The round trip goes
 * from a header structure to bytes, to a parsed header and back to bytes, so a field lost on
 * either side shows up.
 */
#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/bmp_header.h"
#include "tests/bmp_fixture.h"
#include "tests/bmp_forms_fixture.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::MakeBmp;

// The parser sees at most kBmpHeaderBytes bytes, fewer for a shorter file, so it has to judge from
// the size argument whether the pixels are all there. The name "x.bmp" is what the refusals must
// begin with.
BmpHeader Parse(const std::vector<uint8_t>& file) {
  return ParseBmpHeader(std::span(file).first(std::min<size_t>(file.size(), kBmpHeaderBytes)),
                        file.size(), "x.bmp");
}

TEST(BmpHeader, ReadsClassicAndExtendedHeaders) {
  // The offset is 14 + info header + palette: 14 + 40 + 256 * 4 = 1078, or 14 + 108 + 16 * 4 = 186
  // when 16 colours are counted. The stride rounds a row up to 4 bytes: 5 pixels of 24 bits take
  // 15 bytes and are stored in 16. The last case has 9 bytes after its pixels, which must be
  // accepted.
  const struct {
    BmpRecipe recipe;
    uint32_t offset;
    ColorMode colorMode;
    int64_t stride;
  } cases[] = {
      {{.width = 5, .height = 3, .bits = 24}, 54, ColorMode::kRgb24, 16},
      {{.width = 5, .height = 3, .bits = 8}, 1078, ColorMode::kPalette8, 8},
      {{.width = 5, .height = 3, .bits = 24, .infoHeaderSize = 124}, 138, ColorMode::kRgb24, 16},
      {{.width = 5, .height = 3, .bits = 8, .infoHeaderSize = 108, .colorsUsed = 16},
       186,
       ColorMode::kPalette8,
       8},
      {{.width = 5, .height = 3, .bits = 24, .infoHeaderSize = 52}, 66, ColorMode::kRgb24, 16},
      {{.width = 5, .height = 3, .bits = 8, .infoHeaderSize = 56, .colorsUsed = 2},
       78,
       ColorMode::kPalette8,
       8},
      {{.width = 4, .height = 3, .bits = 24, .topDown = true, .trailingBytes = 9},
       54,
       ColorMode::kRgb24,
       12},
  };
  for (const auto& c : cases) {
    const BmpHeader h = Parse(MakeBmp(c.recipe));
    EXPECT_EQ(h.pixelDataOffset, c.offset);
    EXPECT_EQ(h.colorMode, c.colorMode);
    EXPECT_EQ(h.bytesPerPixel, c.recipe.bits / 8);
    EXPECT_EQ(h.rowStride, c.stride);
    EXPECT_EQ(h.imageWidth, c.recipe.width);
    // The height is expected to be positive for the top-down case as well; the direction is
    // carried by topDown alone.
    EXPECT_EQ(h.imageHeight, c.recipe.height);
    EXPECT_EQ(h.topDown, c.recipe.topDown);
  }
}

TEST(BmpHeader, RowOffsetFollowsTheRowOrder) {
  // Two 24-bit pixels take 6 bytes, padded to a stride of 8, so the two stored rows begin at 54
  // and 62.
  const BmpHeader up = Parse(MakeBmp({.width = 2, .height = 2}));
  EXPECT_EQ(up.RowOffset(0), 62);  // top row stored last
  EXPECT_EQ(up.RowOffset(1), 54);
  const BmpHeader down = Parse(MakeBmp({.width = 2, .height = 2, .topDown = true}));
  EXPECT_EQ(down.RowOffset(0), 54);
  EXPECT_EQ(down.RowOffset(1), 62);
}

TEST(BmpHeader, RefusesWhatItCannotConvert) {
  // Works on a copy, so the shared good file stays as it was for the next case. Bytes that would
  // fall past the end are skipped.
  auto patch32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
      b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  // The offsets patched below are those of a 40-byte header: 10 pixel data offset, 14 info header
  // size, 18 width, 22 height, 26 planes, 28 bits a pixel, 30 compression, 46 colours used.
  const std::vector<uint8_t> good = MakeBmp({.width = 4, .height = 4});
  std::vector<uint8_t> seven_bit = good;
  seven_bit[28] = 7;
  // With 4 palette entries the pixels start at 54 + 16 = 70. Raising the count to 5 moves the
  // palette's end to 74, and a count of 0 means 256 entries ending at 1078, so either way the
  // pixels would lie inside the palette.
  const std::vector<uint8_t> eight = MakeBmp({.width = 4, .height = 4, .bits = 8, .colorsUsed = 4});
  auto planes = [&](uint8_t count) {
    std::vector<uint8_t> b = good;
    b[26] = count;
    return b;
  };
  std::vector<uint8_t> os2_planes = testing::MakeBmpForm(
      {.width = 4, .height = 4, .headerSize = 12, .pixels = std::vector<uint32_t>(16)});
  // In the 12-byte header width and height take 2 bytes each, so the plane count sits at 14 + 4 +
  // 2 + 2 = 22 and not at 26.
  os2_planes[22] = 3;
  std::vector<uint8_t> no_masks = testing::MakeBmpForm({.width = 4,
                                                        .height = 4,
                                                        .bits = 16,
                                                        .compression = 3,
                                                        .masks = {0, 0, 0, 0},
                                                        .pixels = std::vector<uint32_t>(16)});
  // The wrong signature is 0x4D42 ^ 0x0101 = 0x4C43, one bit off in each byte. A height of
  // INT32_MIN has no positive counterpart in 32 bits, so it cannot be read as a top-down image.
  // The huge size needs about 1.4 * 10^19 bytes of pixels, more than a signed 64-bit number holds,
  // and must still come out as truncated.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {"empty", {}, "not a BMP file"},
      {"wrong signature", patch32(good, 0, 0x00004D42 ^ 0x0101), "not a BMP file"},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 30), "truncated"},
      {"header smaller than any variant", patch32(good, 14, 11), "info header of 11 bytes"},
      {"unknown long header", patch32(good, 14, 2000), "info header of 2000 bytes"},
      {"header size between variants", patch32(good, 14, 70), "info header of 70 bytes"},
      {"pixels inside the headers", patch32(good, 10, 20),
       "corrupt: the pixel data offset 20 lies inside the headers, which end at 54"},
      {"pixels inside a full palette", patch32(eight, 46, 0),
       "corrupt: the pixel data offset 70 lies inside the palette, whose 256 entries end at 1078"},
      {"pixels inside a counted palette", patch32(eight, 46, 5),
       "corrupt: the pixel data offset 70 lies inside the palette, whose 5 entries end at 74"},
      {"7-bit", seven_bit, "bit depth 7"},
      {"RLE8 at 24 bits", patch32(good, 30, 1),
       "RLE8 (compression 1) needs 8 bits a pixel, this image has 24"},
      {"zero width", patch32(good, 18, 0), "invalid width 0"},
      {"negative width", patch32(good, 18, uint32_t(-4)), "invalid width -4"},
      {"zero height", patch32(good, 22, 0), "invalid height 0"},
      {"INT32_MIN height", patch32(good, 22, 0x80000000u), "invalid height"},
      {"no colour plane", planes(0), "corrupt: 0 colour planes (must be 1)"},
      {"two colour planes", planes(2), "corrupt: 2 colour planes (must be 1)"},
      {"OS/2 1.x with three planes", os2_planes, "corrupt: 3 colour planes (must be 1)"},
      {"BITFIELDS without a colour mask", no_masks,
       "corrupt: the BITFIELDS colour masks are all zero"},
      {"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
      {"pixel offset past the end", patch32(good, 10, 1000), "truncated"},
      {"huge size", patch32(patch32(good, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF), "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Parse(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("x.bmp: ", 0), 0u) << e.what();
    }
  }
}

// Each form encoded, then parsed, gives back every field it was written
// with; encoding what was parsed gives the same bytes.
TEST(BmpHeader, EncodeIsTheInverseOfParse) {
  const BmpMasks k565{0xF800, 0x7E0, 0x1F, 0};
  const BmpMasks k4444{0xF00, 0xF0, 0xF, 0xF000};
  const BmpMasks k8888{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  const BmpMasks k888{0xFF0000, 0xFF00, 0xFF, 0};
  // An uncompressed 32-bit image stores no masks, yet its row expects k888, the layout that form
  // implies. Likewise a colorsUsed of 0 at 4 bits is given back as 0, while paletteEntries is the
  // 16 it stands for.
  const struct {
    const char* name;
    uint32_t infoHeaderSize;
    int32_t bits;
    BmpCompression compression;
    bool topDown;
    BmpMasks masks;  // as ParseBmpHeader gives them back
    uint32_t colorsUsed;
    int32_t paletteEntries;
    BmpHeaderKind kind;
    BmpCoding coding;
  } cases[] = {
      {"24-bit, 40 bytes",
       40,
       24,
       BmpCompression::kRgb,
       false,
       {},
       0,
       0,
       BmpHeaderKind::kWindows,
       BmpCoding::kUncompressed},
      {"24-bit, 40 bytes, top-down",
       40,
       24,
       BmpCompression::kRgb,
       true,
       {},
       0,
       0,
       BmpHeaderKind::kWindows,
       BmpCoding::kUncompressed},
      {"8-bit, 256 colours",
       40,
       8,
       BmpCompression::kRgb,
       false,
       {},
       256,
       256,
       BmpHeaderKind::kWindows,
       BmpCoding::kUncompressed},
      {"32-bit BI_RGB, top-down", 40, 32, BmpCompression::kRgb, true, k888, 0, 0,
       BmpHeaderKind::kWindows, BmpCoding::kUncompressed},
      {"4-bit, OS/2 1.x",
       12,
       4,
       BmpCompression::kRgb,
       false,
       {},
       0,
       16,
       BmpHeaderKind::kOs2v1,
       BmpCoding::kUncompressed},
      {"24-bit, OS/2 2.x 16 bytes, top-down",
       16,
       24,
       BmpCompression::kRgb,
       true,
       {},
       0,
       0,
       BmpHeaderKind::kOs2v2,
       BmpCoding::kUncompressed},
      {"8-bit, OS/2 2.x 64 bytes",
       64,
       8,
       BmpCompression::kRgb,
       false,
       {},
       3,
       3,
       BmpHeaderKind::kOs2v2,
       BmpCoding::kUncompressed},
      {"16-bit 5-6-5, masks after 40 bytes", 40, 16, BmpCompression::kBitfields, false, k565, 0, 0,
       BmpHeaderKind::kWindows, BmpCoding::kBitfields},
      {"16-bit 4-4-4-4, ALPHABITFIELDS", 40, 16, BmpCompression::kAlphaBitfields, true, k4444, 0, 0,
       BmpHeaderKind::kWindows, BmpCoding::kBitfields},
      {"32-bit, V2", 52, 32, BmpCompression::kBitfields, false, k888, 0, 0, BmpHeaderKind::kWindows,
       BmpCoding::kBitfields},
      {"32-bit alpha, V3", 56, 32, BmpCompression::kBitfields, false, k8888, 0, 0,
       BmpHeaderKind::kWindows, BmpCoding::kBitfields},
      {"32-bit, V4, top-down", 108, 32, BmpCompression::kBitfields, true, k888, 0, 0,
       BmpHeaderKind::kWindows, BmpCoding::kBitfields},
      {"32-bit alpha, V5", 124, 32, BmpCompression::kBitfields, false, k8888, 0, 0,
       BmpHeaderKind::kWindows, BmpCoding::kBitfields},
      {"RLE8",
       40,
       8,
       BmpCompression::kRle8,
       false,
       {},
       6,
       6,
       BmpHeaderKind::kWindows,
       BmpCoding::kRle8},
      {"RLE4, V5, top-down",
       124,
       4,
       BmpCompression::kRle4,
       true,
       {},
       0,
       16,
       BmpHeaderKind::kWindows,
       BmpCoding::kRle4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The palette of the 12-byte header has 3 bytes an entry, the others have 4.
    const int32_t entry_bytes = c.infoHeaderSize == 12 ? 3 : 4;
    // kind, coding, paletteEntries and paletteEntryBytes are left unset here: the parser must work
    // them out from the encoded bytes, and they are compared with the table instead.
    BmpHeader h;
    h.infoHeaderSize = c.infoHeaderSize;
    h.imageWidth = 300;  // past 8 bits, so that a 16-bit field is seen whole
    h.imageHeight = 259;
    h.topDown = c.topDown;
    h.bitsPerPixel = c.bits;
    h.compression = c.compression;
    h.masks = c.masks;
    h.colorsUsed = c.colorsUsed;
    // For 4-bit OS/2 1.x this gives 14 + 12 + 0 + 16 * 3 + 2 = 76. Masks add to the sum when they
    // follow the info header; the longer headers hold them inside.
    h.pixelDataOffset = kBmpFileHeaderBytes + c.infoHeaderSize +
                        MaskBytesAfterInfoHeader(c.infoHeaderSize, c.compression) +
                        uint32_t(c.paletteEntries * entry_bytes) + 2;  // a gap is allowed
    // Rows are rounded up to 4 bytes: 300 pixels at 4 bits take 150 bytes, stored as 152, times
    // 259 rows. The RLE cases use the same figure, as parsing the header does not decode the
    // codes.
    const uint64_t pixel_bytes = (int64_t{h.imageWidth} * c.bits + 31) / 32 * 4 * h.imageHeight;
    h.fileSize = uint32_t(h.pixelDataOffset + pixel_bytes);
    // For the 12-byte and 16-byte headers these fields keep their defaults, and the parsed header
    // must show the same values.
    if (c.infoHeaderSize >= 40) {  // shorter headers end before these
      h.imageSize = uint32_t(pixel_bytes);
      h.pixelsPerMeterX = 2835;
      h.pixelsPerMeterY = 3780;
      h.colorsImportant = 2;
    }
    std::vector<uint8_t> file = EncodeBmpHeader(h);
    // The encoder writes the headers and any masks after them, but neither the palette nor the
    // 2-byte gap, so both are taken off the offset.
    EXPECT_EQ(file.size(), h.pixelDataOffset - uint32_t(c.paletteEntries * entry_bytes) - 2);
    // Zeros stand in for palette, gap and pixels. They bring the file to the size set in the
    // header; without them the parser would report it as truncated.
    file.resize(h.pixelDataOffset + pixel_bytes, 0);

    const BmpHeader p = Parse(file);
    EXPECT_EQ(p.pixelDataOffset, h.pixelDataOffset);
    EXPECT_EQ(p.infoHeaderSize, h.infoHeaderSize);
    EXPECT_EQ(p.imageWidth, h.imageWidth);
    EXPECT_EQ(p.imageHeight, h.imageHeight);
    EXPECT_EQ(p.topDown, h.topDown);
    EXPECT_EQ(p.bitsPerPixel, h.bitsPerPixel);
    EXPECT_EQ(p.compression, h.compression);
    EXPECT_EQ(p.masks, h.masks);
    EXPECT_EQ(p.colorsUsed, h.colorsUsed);
    EXPECT_EQ(p.paletteEntries, c.paletteEntries);
    EXPECT_EQ(p.paletteEntryBytes, entry_bytes);
    EXPECT_EQ(p.fileSize, h.fileSize);
    EXPECT_EQ(p.imageSize, h.imageSize);
    EXPECT_EQ(p.pixelsPerMeterX, h.pixelsPerMeterX);
    EXPECT_EQ(p.pixelsPerMeterY, h.pixelsPerMeterY);
    EXPECT_EQ(p.colorsImportant, h.colorsImportant);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.coding, c.coding);
    // The second encoding starts from the parsed header, derived fields included. It is compared
    // with the front of the file, since the zeros added after the headers are not part of it.
    const std::vector<uint8_t> again = EncodeBmpHeader(p);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), file.begin()));
  }
}

}  // namespace
}  // namespace bmp2pyr
