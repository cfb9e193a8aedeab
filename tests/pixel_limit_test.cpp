// The pixel limit (RasterOptions::maxPixels), the same for every format: a
// source of exactly the limit opens, one pixel more is refused when its
// header is read, before the output folder is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pyramid/build_pyramid.h"
#include "raster/open_raster.h"
#include "raster/size_guard.h"
#include "tests/bmp_fixture.h"
#include "tests/jpeg_fixture.h"
#include "tests/png_fixture.h"
#include "tests/test_host.h"
#include "tests/tiff_fixture.h"

namespace bmp2pyr {
namespace {

using testing::TempFolder;

constexpr int32_t kWidth = 37;
constexpr int32_t kHeight = 23;
constexpr uint64_t kPixels = uint64_t{kWidth} * kHeight;

struct Format {
  const char* name;
  std::function<void(const std::string& path)> write;  // a kWidth x kHeight image
};

const Format kFormats[] = {
    {"bmp",
     [](const std::string& path) {
       testing::WriteFile(path, testing::MakeBmp({.width = kWidth, .height = kHeight}));
     }},
    {"tif",
     [](const std::string& path) {
       ASSERT_TRUE(
           testing::WriteTiff(path, {testing::TiffRecipe{.width = kWidth, .height = kHeight}}));
     }},
    {"png",
     [](const std::string& path) {
       testing::WriteFile(path, testing::MakePng({.width = kWidth,
                                                  .height = kHeight,
                                                  .colourType = PNG_COLOR_TYPE_GRAY,
                                                  .samples = std::vector<uint16_t>(kPixels, 9)}));
     }},
    {"jpg",
     [](const std::string& path) {
       testing::WriteFile(path,
                          testing::MakeJpeg({.width = kWidth,
                                             .height = kHeight,
                                             .progressive = true,
                                             .samples = std::vector<uint8_t>(kPixels * 3, 9)}));
     }},
};

TEST(PixelLimit, EveryFormatOpensAtTheLimitAndIsRefusedAboveIt) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    TempFolder dir;
    const std::string path = dir / (std::string("image.") + format.name);
    format.write(path);
    for (const uint64_t limit : {kPixels, uint64_t{0}, kDefaultMaxPixels}) {
      EXPECT_NO_THROW(OpenRaster(path, {.maxPixels = limit})) << limit;
    }
    try {
      OpenRaster(path, {.maxPixels = kPixels - 1});
      ADD_FAILURE() << "opened";
    } catch (const PixelLimitError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": 37 x 23 pixels, more than the limit of 850");
      EXPECT_EQ(e.limit(), kPixels - 1);
    }
    // Through the builder: no folder is made.
    ConversionRequest request;
    request.sourcePath = path;
    request.outputFolder = dir / "out";
    request.raster.maxPixels = kPixels - 1;
    testing::TestHost host;
    EXPECT_THROW(BuildPyramid(request, host), PixelLimitError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
  }
}

// The default takes the largest scans: a BMP header of 100,000 x 70,000
// (its pixels a sparse 21 GB file) opens.
TEST(PixelLimit, TheDefaultTakesAHugeScan) {
  TempFolder dir;
  std::vector<uint8_t> bmp = testing::MakeBmp({.width = 1, .height = 1});
  const auto store = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  store(18, 100000);  // width
  store(22, 70000);   // height, bottom-up
  store(34, 0);       // image size: rows as stored
  const std::string path = dir / "scan.bmp";
  testing::WriteFile(path, bmp);
  const uint32_t offset = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | uint32_t{bmp[13]} << 24;
  std::filesystem::resize_file(path, offset + uint64_t{300000} * 70000);
  const auto source = OpenRaster(path);
  EXPECT_EQ(source->info().width, 100000);
  EXPECT_EQ(source->info().height, 70000);
}

}  // namespace
}  // namespace bmp2pyr
