/*
 * Builds small 8-bit BMPs in memory, reads their palettes back through a real file, and checks
 * both packed tables entry by entry. The same palettes are also turned into colour table text,
 * which is split into lines and compared as signed decimals. The last test varies the header's
 * colour count and size to see where the palette starts and stops.
 */
#include <gtest/gtest.h>

#include "pyramid/color_table.h"
#include "raster/palette.h"
#include "tests/bmp_fixture.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::MakeBmp;
using testing::Rgb;
using testing::TempFolder;

// The header is parsed from the bytes in memory, but the palette is read from disk, so both must
// come from the same vector. It must hold at least kBmpHeaderBytes, or first() is undefined.
Palette PaletteOf(const std::vector<uint8_t>& bmp) {
  TempFolder dir;
  testing::WriteFile(dir / "p.bmp", bmp);
  const ReadableFile file = ReadableFile::Open(dir / "p.bmp");
  const BmpHeader h = ParseBmpHeader(std::span(bmp).first(kBmpHeaderBytes), bmp.size(), "p.bmp");
  return ReadPalette(file, h);
}

// Each line must end in CR LF: "a\r\nb\r\n" moves start 0, 3, 6 and gives two lines. Empty text
// gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

TEST(Palette, EntryToBothTables) {
  // Entry 1: blue 10, green 20, red 30, reserved 0x80.
  std::vector<uint8_t> bmp = MakeBmp({.bits = 8, .paletteEntry = [](int i) {
                                        return i == 1 ? Rgb{30, 20, 10} : Rgb{0, 0, 0};
                                      }});
  // Headers take 14 + 40 = 54 bytes, entry 1 starts 4 further on, and its reserved byte is the
  // fourth.
  bmp[54 + 4 + 3] = 0x80;
  const Palette p = PaletteOf(bmp);
  EXPECT_EQ(p.colorsRgbx[1], 0x800A141Eu);
  EXPECT_EQ(p.colorsBgrx[1], 0x801E140Au);
  // The reserved byte never shows in the colour table.
  EXPECT_EQ(Lines(ColorTableText(p))[0].substr(0, 20), "-16777216,-14806006,");
}

TEST(Palette, ColorTableOfTheGreyRamp) {
  const Palette p = PaletteOf(MakeBmp({.bits = 8, .paletteEntry = [](int i) {
                                         return Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
                                       }}));
  const auto lines = Lines(ColorTableText(p));
  ASSERT_EQ(lines.size(), 32u);
  // Grey i is -16777216 + i * 65793, so entry 1 gives -16711423 and entry 255 gives -1.
  EXPECT_EQ(lines[0],
            "-16777216,-16711423,-16645630,-16579837,-16514044,-16448251,-16382458,-16316665,");
  EXPECT_EQ(lines[31], "-460552,-394759,-328966,-263173,-197380,-131587,-65794,-1,");
}

TEST(Palette, PrimaryColoursInTheColorTable) {
  const Palette p = PaletteOf(MakeBmp(
      {.bits = 8, .paletteEntry = [](int i) {
         const Rgb colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {0, 0, 0}};
         return i < 5 ? colours[i] : Rgb{0, 0, 0};
       }}));
  EXPECT_EQ(Lines(ColorTableText(p))[0].substr(0, 50),
            "-16776961,-16711936,-65536,-1,-16777216,-16777216,");
}

TEST(Palette, CountComesFromTheHeader) {
  // Red starts at 1 so that entry 0 differs from an unfilled one; entry 255 wraps to 0.
  auto entry = [](int i) { return Rgb{uint8_t(i + 1), 0, 0}; };
  const struct {
    const char* name;
    BmpRecipe recipe;
    int count;
  } cases[] = {
      {"all 256", {.bits = 8, .paletteEntry = entry}, 256},
      {"16 used", {.bits = 8, .colorsUsed = 16, .paletteEntry = entry}, 16},
      {"V5 header, 2 used",
       {.bits = 8, .infoHeaderSize = 124, .colorsUsed = 2, .paletteEntry = entry},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bmp = MakeBmp(c.recipe);
    const Palette p = PaletteOf(bmp);
    EXPECT_EQ(ParseBmpHeader(std::span(bmp).first(kBmpHeaderBytes), bmp.size(), "p").paletteEntries,
              c.count);
    // Runs past the count to check that the unused entries are zero.
    for (int i = 0; i < 256; ++i) {
      const uint32_t red = uint8_t(i + 1);
      EXPECT_EQ(p.colorsRgbx[i], i < c.count ? red : 0u) << i;
      EXPECT_EQ(p.colorsBgrx[i], i < c.count ? red << 16 : 0u) << i;
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
