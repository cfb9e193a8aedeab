// Every level of a pyramid made in one pass against a straightforward
// reference: whole level images computed one from the other by the rule of
// the resampling, cut into the tiles of the level's grid and encoded.
#include <gtest/gtest.h>

#include "pyramid/build_pyramid.h"
#include "pyramid/jpeg_encoder.h"
#include "pyramid/level_grid.h"
#include "pyramid/level_inspector.h"
#include "pyramid/tile_extract.h"
#include "tests/bmp_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::Rgb;
using testing::TempFolder;

// A level's pixels as colour values (red in the low byte), row-major.
struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> px;
  // Widening y first keeps the product out of 32-bit arithmetic. There is no range check, so
  // callers must stay inside the image.
  uint32_t At(int32_t x, int32_t y) const { return px[size_t(y) * width + x]; }
};

// Level 1 of the reference comes straight from the recipe, not from the BMP file, so a mistake in
// reading the file shows up as a difference. 8-bit pixels are looked up in the palette here, and
// later levels work on colours, not indices.
Image SourceImage(const BmpRecipe& r) {
  Image image{r.width, r.height, {}};
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      const Rgb c = r.bits == 8 ? r.paletteEntry(r.index(x, y)) : r.color(x, y);
      image.px.push_back(PixelToColor(c.b, c.g, c.r));
    }
  }
  return image;
}

// Halves both sides rounding down, so an odd last column or row is dropped: 39 x 26 gives 19 x 13,
// then 9 x 6. That also keeps 2 * x + 1 and 2 * y + 1 inside the larger image.
Image NextLevel(const Image& l, Resample resample) {
  Image next{l.width / 2, l.height / 2, {}};
  for (int32_t y = 0; y < next.height; ++y) {
    for (int32_t x = 0; x < next.width; ++x) {
      if (resample == Resample::kNearest) {
        next.px.push_back(l.At(2 * x, 2 * y));
        continue;
      }
      uint32_t value = 0;
      // Each colour channel is averaged on its own; the shift binds tighter than the mask, so each
      // term is one byte.
      for (int shift : {0, 8, 16}) {
        const uint32_t sum =
            (l.At(2 * x, 2 * y) >> shift & 255) + (l.At(2 * x + 1, 2 * y) >> shift & 255) +
            (l.At(2 * x, 2 * y + 1) >> shift & 255) + (l.At(2 * x + 1, 2 * y + 1) >> shift & 255);
        // A sum of 6 (mean 1.5) gives 8 / 4 = 2. The largest sum, 1020, gives 1022 / 4 = 255, so
        // no channel spills into the next.
        value |= ((sum + 2) / 4) << shift;  // the mean, halves rounded up
      }
      next.px.push_back(value);
    }
  }
  return next;
}

std::vector<uint8_t> Payload(const std::vector<uint8_t>& file, const LevelFileInfo& info,
                             size_t tile) {
  // A tile number past the index throws here; a tile of size 0 yields an empty vector.
  const auto& t = info.tiles.at(tile);
  return {file.begin() + t.offset, file.begin() + t.offset + t.size};
}

TEST(OnePass, EveryLevelMatchesTheReference) {
  // The casts wrap at 256, which gives the larger images sharp jumps as well as slopes, so nearest
  // and average give different pixels.
  auto color = [](int32_t x, int32_t y) {
    return Rgb{uint8_t(x * 9 + y), uint8_t(y * 5), uint8_t(x * y)};
  };
  auto index = [](int32_t x, int32_t y) { return uint8_t(x * 11 + y * 3); };
  auto entry = [](int i) { return Rgb{uint8_t(i * 5), uint8_t(i), uint8_t(255 - i)}; };
  const struct {
    const char* name;
    int32_t width, height, cell;
  } sizes[] = {
      {"1 x 1", 1, 1, 110},
      {"1 x 1, cell 0", 1, 1, 0},
      {"one tile", 50, 30, 110},
      {"cell 0: one tile of the whole image", 45, 41, 0},
      {"odd sizes, small cells", 39, 26, 5},
      {"last column one pixel wide", 41, 40, 10},
      {"odd cell: pairs of rows split between tile rows", 101, 99, 7},
      {"a column of empty tiles on level 2", 203, 200, 20},
      {"taller than wide", 23, 90, 5},
  };
  JpegEncoder encoder;
  for (const auto& size : sizes) {
    for (int bits : {24, 8}) {
      for (Resample resample : {Resample::kNearest, Resample::kAverage}) {
        SCOPED_TRACE(std::string(size.name) + ", " + std::to_string(bits) + "-bit, " +
                     (resample == Resample::kNearest ? "nearest" : "average"));
        const BmpRecipe recipe{.width = size.width,
                               .height = size.height,
                               .bits = bits,
                               .color = color,
                               .index = index,
                               .paletteEntry = entry};
        TempFolder dir;
        testing::WriteFile(dir / "src.bmp", testing::MakeBmp(recipe));
        ConversionRequest request{dir / "src.bmp",    dir / "out", size.cell,
                                  Compression::kJpeg, resample,    {}};
        testing::TestHost host;
        const ConversionResult result = BuildPyramid(request, host);

        const auto grids = PlanPyramid(size.width, size.height, size.cell);
        // The loop below indexes both lists by level, so a differing count has to end the test
        // here.
        ASSERT_EQ(result.levels.size(), grids.size());
        Image image = SourceImage(recipe);
        for (size_t l = 0; l < grids.size(); ++l) {
          // The scale doubles from one level to the next, so one halving of the previous image is
          // enough; level 1 is the source itself.
          if (l > 0) image = NextLevel(image, resample);
          const LevelGrid& g = grids[l];
          const std::string path = result.levels[l].path;
          const LevelFileInfo info = InspectLevelFile(path);
          ASSERT_TRUE(info.valid());
          const std::vector<uint8_t> file = testing::ReadFile(path);
          ASSERT_EQ(info.header.levelWidth, image.width);
          ASSERT_EQ(info.header.levelHeight, image.height);
          // The source's colour mode, whatever the resampling made of it.
          EXPECT_EQ(info.header.colorMode, bits == 8 ? ColorMode::kPalette8 : ColorMode::kRgb24);
          ASSERT_EQ(info.tileCount, g.tileCount);
          for (int32_t i = 0; i < g.tileCount; ++i) {
            // Tiles are numbered row by row, so the remainder gives the column and the quotient
            // the row.
            const TileGeometry t = TileAt(g, i % g.columnCount, i / g.columnCount);
            // Tile starts are in source pixels and the image is already reduced, so they are
            // divided by the scale.
            const int64_t x0 = t.firstColumn / g.levelScale, y0 = t.firstRow / g.levelScale;
            std::vector<uint32_t> px;
            TilePixels tile;
            tile.width = t.scaledWidth();
            tile.height = t.scaledHeight();
            tile.layout = PixelLayout::kRgbx32;
            for (int32_t y = 0; y < tile.height; ++y)
              for (int32_t x = 0; x < tile.width; ++x)
                px.push_back(image.At(int32_t(x0 + x), int32_t(y0 + y)));
            // The row pointers point into px, so they are taken only after it is full; a later
            // push_back could move the pixels.
            for (int32_t y = 0; y < tile.height; ++y)
              tile.rows.push_back(reinterpret_cast<const uint8_t*>(&px[size_t(y) * tile.width]));
            std::vector<uint8_t> want;
            // A tile can shrink to nothing and then must have an empty payload: 99 rows with edge
            // 14 on level 2 leave one source row, and 1 / 2 is 0.
            if (!px.empty()) {
              // Payloads are compared byte for byte, so these settings must match the ones the
              // converter encodes with.
              const auto bytes = encoder.Encode(tile, 50, false);
              want.assign(bytes.begin(), bytes.end());
            }
            ASSERT_EQ(Payload(file, info, size_t(i)), want) << "level " << l + 1 << " tile " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
