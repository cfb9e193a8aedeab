#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/bmp_header.h"
#include "tests/bmp_fixture.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::MakeBmp;

BmpHeader Parse(const std::vector<uint8_t>& file) {
  return ParseBmpHeader(std::span(file).first(std::min<size_t>(file.size(), kBmpHeaderBytes)),
                        file.size(), "x.bmp");
}

TEST(BmpHeader, ReadsClassicAndExtendedHeaders) {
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
    EXPECT_EQ(h.imageHeight, c.recipe.height);
    EXPECT_EQ(h.topDown, c.recipe.topDown);
  }
}

TEST(BmpHeader, RowOffsetFollowsTheRowOrder) {
  const BmpHeader up = Parse(MakeBmp({.width = 2, .height = 2}));
  EXPECT_EQ(up.RowOffset(0), 62);  // top row stored last
  EXPECT_EQ(up.RowOffset(1), 54);
  const BmpHeader down = Parse(MakeBmp({.width = 2, .height = 2, .topDown = true}));
  EXPECT_EQ(down.RowOffset(0), 54);
  EXPECT_EQ(down.RowOffset(1), 62);
}

TEST(BmpHeader, RefusesWhatItCannotConvert) {
  auto patch32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
      b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  const std::vector<uint8_t> good = MakeBmp({.width = 4, .height = 4});
  std::vector<uint8_t> seven_bit = good;
  seven_bit[28] = 7;
  const std::vector<uint8_t> eight = MakeBmp({.width = 4, .height = 4, .bits = 8, .colorsUsed = 4});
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

}  // namespace
}  // namespace bmp2pyr
