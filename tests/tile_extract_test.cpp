#include <gtest/gtest.h>

#include "bmpsource/tile_extract.h"
#include "tests/bmp_fixture.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::MakeBmp;
using testing::Rgb;
using testing::TempFolder;

// Opens a fixture and reads bands from it.
struct Source {
  explicit Source(const BmpRecipe& recipe) : bytes(MakeBmp(recipe)) {
    testing::WriteFile(dir / "s.bmp", bytes);
    file = File::OpenRead(dir / "s.bmp");
    header = ParseBmpHeader(std::span(bytes).first(kBmpHeaderBytes), bytes.size(), "s.bmp");
    palette = ReadPalette(file, header);
  }
  TempFolder dir;
  std::vector<uint8_t> bytes;
  File file;
  BmpHeader header;
  Palette palette;
};

TEST(PixelToColor, ReversesTheStoredBytes) {
  EXPECT_EQ(PixelToColor(0x00, 0x00, 0xFF), 0x000000FFu);
  EXPECT_EQ(PixelToColor(0xFF, 0x00, 0x00), 0x00FF0000u);
  EXPECT_EQ(PixelToColor(0x7B, 0x7B, 0x7B), 0x7Bu * 65793u);
}

TEST(ExtractTile24, TwoByTwoImage) {
  // Top row: red, blue; bottom row: green, white. The two fill bytes of each
  // stored row (0xEE) must not show.
  Source s({.width = 2, .height = 2, .color = [](int32_t x, int32_t y) {
              const Rgb c[2][2] = {{{255, 0, 0}, {0, 0, 255}}, {{0, 255, 0}, {255, 255, 255}}};
              return c[y][x];
            }});
  ASSERT_EQ(s.bytes.size(), 70u);
  RowBand band(s.file, s.header);
  band.Load(0, 2, 1);
  TilePixels tile;
  ExtractTile24(band, 0, 2, 2, tile);
  ASSERT_EQ(tile.layout, PixelLayout::kBgr24);
  // The top row is the file's last 8 bytes (from offset 62), stored as is.
  EXPECT_EQ(tile.rows[0], band.Row(0));
  EXPECT_EQ(std::vector<uint8_t>(tile.rows[0], tile.rows[0] + 6),
            std::vector<uint8_t>(s.bytes.begin() + 62, s.bytes.begin() + 68));
  EXPECT_EQ(ColorAt(tile, 0, 0), 0x000000FFu);
  EXPECT_EQ(ColorAt(tile, 1, 0), 0x00FF0000u);
  EXPECT_EQ(ColorAt(tile, 0, 1), 0x0000FF00u);
  EXPECT_EQ(ColorAt(tile, 1, 1), 0x00FFFFFFu);
}

TEST(ExtractTile8, MapsEveryIndexThroughThePalette) {
  Source s({.width = 16, .height = 16, .bits = 8,
            .index = [](int32_t x, int32_t y) { return uint8_t(y * 16 + x); }});
  RowBand band(s.file, s.header);
  band.Load(0, 16, 1);
  std::vector<uint32_t> colors;
  TilePixels tile;
  ExtractTile8(band, s.palette, 0, 16, 16, colors, tile);
  ASSERT_EQ(tile.layout, PixelLayout::kRgbx32);
  for (int i = 0; i < 256; ++i) {
    // Fixture entry i is red i, green 255 - i, blue 3i.
    const uint32_t want = uint32_t(i) | uint32_t(255 - i) << 8 | uint32_t(uint8_t(i * 3)) << 16;
    ASSERT_EQ(colors[i], want) << i;
    ASSERT_EQ(ColorAt(tile, i % 16, i / 16), want) << i;
  }
}

// Tiles cut from any place of bottom-up, top-down and V5 files, full size
// and reduced, are the source pixels at (first + x * scale, first + y * scale).
TEST(ExtractTile, PicksTheKeptPixelsInEveryVariant) {
  auto color = [](int32_t x, int32_t y) { return Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)}; };
  auto index = [](int32_t x, int32_t y) { return uint8_t(x * 31 + y * 17); };
  const BmpRecipe recipes[] = {
      {.width = 37, .height = 29, .color = color},
      {.width = 37, .height = 29, .topDown = true, .color = color},
      {.width = 37, .height = 29, .infoHeaderSize = 124, .trailingBytes = 5, .color = color},
      {.width = 37, .height = 29, .bits = 8, .index = index},
      {.width = 37, .height = 29, .bits = 8, .infoHeaderSize = 108, .topDown = true, .index = index},
  };
  for (const auto& recipe : recipes) {
    Source s(recipe);
    for (int scale : {1, 2, 4}) {
      SCOPED_TRACE("bits " + std::to_string(recipe.bits) + " scale " + std::to_string(scale) +
                   (recipe.topDown ? " top-down" : ""));
      const int32_t first_row = 2 * scale, first_col = 3 * scale;  // a tile at (3s, 2s)
      const int32_t rows = (29 - first_row) / scale, cols = (37 - first_col) / scale;
      RowBand band(s.file, s.header);
      band.Load(first_row, rows, scale);
      std::vector<uint32_t> colors;
      TilePixels tile;
      if (recipe.bits == 8) {
        ExtractTile8(band, s.palette, first_col / scale, cols, rows, colors, tile);
      } else {
        ExtractTile24(band, first_col / scale, cols, rows, tile);
      }
      ASSERT_EQ(tile.width, cols);
      ASSERT_EQ(tile.height, rows);
      for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
          const int32_t sx = first_col + x * scale, sy = first_row + y * scale;
          const uint32_t want = recipe.bits == 8
                                    ? s.palette.paletteColors[index(sx, sy)]
                                    : PixelToColor(color(sx, sy).b, color(sx, sy).g, color(sx, sy).r);
          ASSERT_EQ(ColorAt(tile, x, y), want) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
