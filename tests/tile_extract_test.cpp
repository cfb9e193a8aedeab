#include <gtest/gtest.h>

#include "pyramid/tile_extract.h"
#include "raster/bmp_source.h"
#include "tests/bmp_fixture.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::MakeBmp;
using testing::Rgb;
using testing::TempFolder;

// Opens a fixture as a row source.
struct Source {
  explicit Source(const BmpRecipe& recipe) : bytes(MakeBmp(recipe)) {
    testing::WriteFile(dir / "s.bmp", bytes);
    rows = OpenBmp(dir / "s.bmp");
    palette = rows->info().palette;
  }
  TempFolder dir;
  std::vector<uint8_t> bytes;
  std::unique_ptr<RowSource> rows;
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
  PixelBand band;
  s.rows->ReadRows(2, band);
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
  Source s({.width = 16, .height = 16, .bits = 8, .index = [](int32_t x, int32_t y) {
              return uint8_t(y * 16 + x);
            }});
  PixelBand band;
  s.rows->ReadRows(16, band);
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

// Rows come top to bottom in bands of any size from bottom-up, top-down and
// V4/V5 files, and tiles cut from any place of a band hold the source's
// pixels.
TEST(ExtractTile, BandsOfEveryVariantHoldTheSourcePixels) {
  auto color = [](int32_t x, int32_t y) { return Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)}; };
  auto index = [](int32_t x, int32_t y) { return uint8_t(x * 31 + y * 17); };
  const BmpRecipe recipes[] = {
      {.width = 37, .height = 29, .color = color},
      {.width = 37, .height = 29, .topDown = true, .color = color},
      {.width = 37, .height = 29, .infoHeaderSize = 124, .trailingBytes = 5, .color = color},
      {.width = 37, .height = 29, .bits = 8, .index = index},
      {.width = 37,
       .height = 29,
       .bits = 8,
       .infoHeaderSize = 108,
       .topDown = true,
       .index = index},
  };
  for (const auto& recipe : recipes) {
    SCOPED_TRACE("bits " + std::to_string(recipe.bits) + " header " +
                 std::to_string(recipe.infoHeaderSize) + (recipe.topDown ? " top-down" : ""));
    Source s(recipe);
    int32_t first_row = 0;
    PixelBand band;
    for (int32_t rows : {1, 10, 7, 11}) {  // 29 rows in all
      s.rows->ReadRows(rows, band);
      ASSERT_EQ(band.rows, rows);
      ASSERT_EQ(band.width, 37);
      // A tile from column 3 to the end of the band's rows.
      const int32_t first_col = 3, cols = 37 - first_col;
      std::vector<uint32_t> colors;
      TilePixels tile;
      if (recipe.bits == 8) {
        ExtractTile8(band, s.palette, first_col, cols, rows, colors, tile);
      } else {
        ExtractTile24(band, first_col, cols, rows, tile);
      }
      for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
          const int32_t sx = first_col + x, sy = first_row + y;
          const uint32_t want =
              recipe.bits == 8 ? s.palette.colorsRgbx[index(sx, sy)]
                               : PixelToColor(color(sx, sy).b, color(sx, sy).g, color(sx, sy).r);
          ASSERT_EQ(ColorAt(tile, x, y), want) << sx << "," << sy;
        }
      }
      first_row += rows;
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
