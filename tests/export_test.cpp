// Exports of generated pyramids, stitched back together level by level and
// compared with the levels as the reader composes them (what extract
// writes): Deep Zoom and IIIF, over a table of shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/export.h"
#include "export/pmtiles_format.h"
#include "pyramid/jpeg_encoder.h"
#include "pyramid/level_inspector.h"
#include "pyramid/pyramid_reader.h"
#include "pyramid/tile_extract.h"
#include "tests/pyramid_fixture.h"
#include "web/dzi.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using testing::BmpRecipe;
using testing::MakePyramid;
using testing::ReadFile;

struct Shape {
  const char* name;
  int32_t width, height, cell;
  int bits;
  bool gray;
  Resample resample;
};

// One tile; a grid whose last column is one pixel wide, so its level 2 has
// an empty extra column; 8-bit; grey; odd sizes, where Deep Zoom's ceil and
// our floor part by a pixel; a last column of 13 pixels, whose IIIF tiles
// at coarse scales are a pixel or two wide; both resamplings (which the
// level files do not record: the export is told).
const Shape kShapes[] = {
    {"OneTile", 90, 70, 0, 24, false, Resample::kAverage},
    {"ExtraColumn", 129, 120, 16, 24, false, Resample::kNearest},
    {"EightBit", 300, 200, 64, 8, false, Resample::kNearest},
    {"Grey", 257, 129, 32, 24, true, Resample::kAverage},
    {"Odd", 333, 77, 50, 24, false, Resample::kAverage},
    {"NarrowLastColumn", 333, 277, 40, 24, false, Resample::kNearest},
};

class ExportShapes : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("b2p_export_" + std::string(GetParam().name) + "_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    BmpRecipe recipe;
    recipe.width = GetParam().width;
    recipe.height = GetParam().height;
    recipe.bits = GetParam().bits;
    // Smooth, so JPEG keeps it close: a comparison within a few levels.
    recipe.color = [](int32_t x, int32_t y) {
      return testing::Rgb{uint8_t(x / 2), uint8_t(y), uint8_t(128 + (x + y) % 64)};
    };
    // Close colours: JPEG blurs their edges by little, even at a few pixels a level.
    recipe.index = [](int32_t x, int32_t y) { return uint8_t((x / 16 + y / 16) % 4); };
    recipe.paletteEntry = [](int i) {
      return testing::Rgb{uint8_t(60 + i * 20), uint8_t(90 + i * 10), uint8_t(200 - i * 15)};
    };
    fs::create_directories(folder_);
    testing::WriteFile(folder_ / "src.bmp", testing::MakeBmp(recipe));
    ConversionRequest convert;
    convert.sourcePath = (folder_ / "src.bmp").string();
    convert.outputFolder = (folder_ / "pyr").string();
    convert.cellSize = GetParam().cell;
    convert.resample = GetParam().resample;
    testing::TestHost host;
    host.settings.gray = GetParam().gray;
    BuildPyramid(convert, host);
    pyramid_ = convert.outputFolder;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string pyramid_;
};

RgbImage Decode(const fs::path& file, int32_t width, int32_t height) {
  JpegDecoder decoder;
  RgbImage image;
  decoder.Decode(ReadFile(file), width, height, image);
  return image;
}

// Mean absolute difference per channel over the part both hold.
double MeanDifference(const RgbImage& a, const RgbImage& b) {
  const int32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  double sum = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t i = 0; i < w * 3; ++i) sum += std::abs(int(a.Row(y)[i]) - int(b.Row(y)[i]));
  }
  return sum / (double(w) * h * 3);
}

// `image` through one JPEG encoding at the fixture's quality, tile by tile
// in tiles of `edge` as Deep Zoom cuts it.
RgbImage RoundTrip(const RgbImage& image, int32_t edge, bool gray) {
  RgbImage out;
  out.Resize(image.width, image.height);
  JpegEncoder encoder;
  JpegDecoder decoder;
  for (int32_t y0 = 0; y0 < image.height; y0 += edge) {
    for (int32_t x0 = 0; x0 < image.width; x0 += edge) {
      const int32_t w = std::min(edge, image.width - x0), h = std::min(edge, image.height - y0);
      std::vector<uint8_t> rgbx(size_t(w) * size_t(h) * 4);
      TilePixels pixels;
      pixels.width = w;
      pixels.height = h;
      pixels.layout = PixelLayout::kRgbx32;
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = rgbx.data() + size_t(y) * size_t(w) * 4;
        for (int32_t x = 0; x < w; ++x)
          std::copy_n(image.Row(y0 + y) + (x0 + x) * 3, 3, row + x * 4);
        pixels.rows.push_back(row);
      }
      const std::span<const uint8_t> bytes = encoder.Encode(pixels, 50, gray);
      RgbImage tile;
      decoder.Decode(bytes, w, h, tile);
      for (int32_t y = 0; y < h; ++y) std::copy_n(tile.Row(y), w * 3, out.Row(y0 + y) + x0 * 3);
    }
  }
  return out;
}

// Level `number` of the pyramid, whole, as extract writes it.
RgbImage Level(const Pyramid& pyramid, int number) {
  const PyramidLevel* level = pyramid.FindLevel(number);
  RgbImage out;
  ComposeRegion(pyramid, *level, {0, 0, level->width(), level->height()}, out);
  return out;
}

// `image` halved `times` times as the pyramid halves (each side ceil(n / 2),
// a 2 x 2 block's rounded mean or its top-left pixel, a block past the edge
// taking the last column or row), then cut or stretched (repeating the last
// column and row) to width x height.
RgbImage Halve(RgbImage image, int times, bool average, int32_t width, int32_t height) {
  for (int t = 0; t < times; ++t) {
    RgbImage half;
    half.Resize((image.width + 1) / 2, (image.height + 1) / 2);
    auto at = [&](int32_t x, int32_t y, int c) {
      return int(image.Row(std::min(y, image.height - 1))[std::min(x, image.width - 1) * 3 + c]);
    };
    for (int32_t y = 0; y < half.height; ++y) {
      for (int32_t x = 0; x < half.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          const int sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                          at(2 * x + 1, 2 * y + 1, c);
          half.Row(y)[x * 3 + c] = uint8_t(average ? (sum + 2) / 4 : at(2 * x, 2 * y, c));
        }
      }
    }
    image = std::move(half);
  }
  RgbImage out;
  out.Resize(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      std::copy_n(image.Row(std::min(y, image.height - 1)) + std::min(x, image.width - 1) * 3, 3,
                  out.Row(y) + x * 3);
    }
  }
  return out;
}

TEST_P(ExportShapes, DeepZoomLevelsStitchToThePyramidsLevels) {
  ExportRequest request;
  request.pyramid = pyramid_;
  request.format = ExportFormat::kDzi;
  request.look.resample = GetParam().resample;
  request.out = (folder_ / "site").string();
  request.name = "img";
  Export(request);
  const Pyramid pyramid = Pyramid::Open(pyramid_);
  const int levels = static_cast<int>(pyramid.levels().size());
  const int32_t W = GetParam().width, H = GetParam().height;
  const std::vector<uint8_t> dzi_bytes = ReadFile(folder_ / "site/img.dzi");
  const std::string dzi(dzi_bytes.begin(), dzi_bytes.end());
  const std::string size =
      "<Size Width=\"" + std::to_string(W) + "\" Height=\"" + std::to_string(H) + "\"/>";
  EXPECT_NE(dzi.find(size), std::string::npos) << dzi;
  const int top = DziMaxLevel(W, H);
  // The pyramid's tile edge, or the web default when it is one tile.
  const int32_t edge = WebPyramid::Of(pyramid).tileEdge;
  const RgbImage last = Level(pyramid, levels);
  const bool gray = GetParam().gray;
  for (int k = 0; k <= top; ++k) {
    SCOPED_TRACE("Deep Zoom level " + std::to_string(k));
    const DziSize s = DziLevelSize(W, H, k);
    RgbImage stitched;
    stitched.Resize(s.width, s.height);
    int files = 0;
    for (const auto& entry :
         fs::directory_iterator(folder_ / "site/img_files" / std::to_string(k))) {
      (void)entry;
      ++files;
    }
    const int32_t columns = (s.width + edge - 1) / edge, rows = (s.height + edge - 1) / edge;
    ASSERT_EQ(files, columns * rows);  // no extra column or row
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const int32_t tw = std::min(edge, s.width - c * edge),
                      th = std::min(edge, s.height - r * edge);
        const RgbImage tile = Decode(folder_ / "site/img_files" / std::to_string(k) /
                                         (std::to_string(c) + "_" + std::to_string(r) + ".jpg"),
                                     tw, th);
        for (int32_t y = 0; y < th; ++y) {
          std::copy_n(tile.Row(y), tw * 3, stitched.Row(r * edge + y) + c * edge * 3);
        }
      }
    }
    const int number = top - k + 1;
    const RgbImage reference =
        number <= levels ? Level(pyramid, number)
                         : Halve(last, number - levels, GetParam().resample == Resample::kAverage,
                                 s.width, s.height);
    // Derived tiles are encoded a second time: JPEG's loss twice, which on a
    // level of a few pixels is large. No more than the reference loses by
    // one more encoding at the pyramid's quality, cut as Deep Zoom cuts it,
    // and a little.
    const double again = MeanDifference(RoundTrip(reference, edge, gray), reference);
    EXPECT_LT(MeanDifference(stitched, reference), again + 3.0);
  }
}

TEST_P(ExportShapes, IiifTilesMatchTheirRegions) {
  ExportRequest request;
  request.pyramid = pyramid_;
  request.format = ExportFormat::kIiif;
  request.out = (folder_ / "iiif").string();
  request.baseUrl = "https://example.org/iiif/img/";
  Export(request);
  const Pyramid pyramid = Pyramid::Open(pyramid_);
  const std::vector<uint8_t> info = ReadFile(folder_ / "iiif/info.json");
  EXPECT_NE(std::string(info.begin(), info.end()).find("\"id\": \"https://example.org/iiif/img\""),
            std::string::npos);
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_ / "iiif")) {
    if (entry.path().filename() != "default.jpg") continue;
    // REGION/W,H/0/default.jpg
    const fs::path size_dir = entry.path().parent_path().parent_path();
    const std::string region = size_dir.parent_path().filename().string();
    int32_t w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size_dir.filename().c_str(), "%d,%d", &w, &h), 2);
    int64_t x = 0, y = 0, rw = GetParam().width, rh = GetParam().height;
    if (region != "full") {
      ASSERT_EQ(std::sscanf(region.c_str(), "%ld,%ld,%ld,%ld", &x, &y, &rw, &rh), 4) << region;
    }
    // The level whose scale the size asks for, and the region in its pixels.
    int number = 1;
    while ((rw >> (number - 1)) > w || (rh >> (number - 1)) > h) ++number;
    const int64_t s = int64_t{1} << (number - 1);
    const PyramidLevel* level = pyramid.FindLevel(number);
    ASSERT_NE(level, nullptr) << entry.path();
    const RgbImage tile = Decode(entry.path(), w, h);
    const PixelRect rect =
        Intersect({int32_t(x / s), int32_t(y / s), w, h}, {0, 0, level->width(), level->height()});
    ++checked;
    // A pixel IIIF's ceil adds past the level's floor edge: background.
    if (rect.empty()) continue;
    RgbImage reference;
    ComposeRegion(pyramid, *level, rect, reference);
    // A derived tile is one more encoding of the region: within what that
    // costs (on a tile a few pixels wide with colour edges, several levels).
    const double again =
        MeanDifference(RoundTrip(reference, std::max(w, h), GetParam().gray), reference);
    EXPECT_LT(MeanDifference(tile, reference), again + 1.0) << entry.path();
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExportShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Stored tiles are copied as they are, derived ones decoded: a tile that
// cannot be decoded stops each form of export with its error, and leaves
// nothing.
TEST(ExportDamaged, ADamagedTileStopsEveryFormAndLeavesNothing) {
  const fs::path folder =
      fs::temp_directory_path() / ("b2p_export_damaged_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  BmpRecipe recipe;
  recipe.width = 300;  // a last column of 44 pixels: padded, so derived, in PMTiles
  recipe.height = 200;
  testing::WriteFile(folder / "src.bmp", testing::MakeBmp(recipe));
  ConversionRequest convert;
  convert.sourcePath = (folder / "src.bmp").string();
  convert.outputFolder = (folder / "pyr").string();
  convert.cellSize = 64;
  testing::TestHost host;
  BuildPyramid(convert, host);
  // Every tile of every level loses its start marker's partner bytes.
  const Pyramid sound = Pyramid::Open(convert.outputFolder);
  for (const PyramidLevel& level : sound.levels()) {
    std::vector<uint8_t> bytes = ReadFile(level.path);
    for (const LevelFileInfo::Tile& tile : InspectLevelFile(level.path).tiles) {
      if (tile.size > 4) bytes[size_t(tile.offset + 2)] = bytes[size_t(tile.offset + 3)] = 'x';
    }
    testing::WriteFile(level.path, bytes);
  }
  for (const ExportFormat format :
       {ExportFormat::kPmtiles, ExportFormat::kDzi, ExportFormat::kIiif}) {
    SCOPED_TRACE(static_cast<int>(format));
    ExportRequest request;
    request.pyramid = convert.outputFolder;
    request.format = format;
    request.out = (folder / "out").string();
    request.baseUrl = "https://example.org/iiif/img/";
    try {
      Export(request);
      ADD_FAILURE() << "exported";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(": tile "), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(folder / "out"));
  }
  fs::remove_all(folder);
}

// An export never writes over the pyramid it reads: not under one of its
// files' names in its folder, nor over a hard link to one elsewhere. And
// it replaces a folder only when that is an earlier export, its marker
// there and nothing else of the user's within, to the bottom.
TEST(ExportTarget, NeverThePyramidsFilesNorTheUsersFolders) {
  testing::TempFolder dir;
  const std::string pyramid =
      testing::MakePyramid(dir / "a", BmpRecipe{.width = 300, .height = 200}, 64);
  fs::create_directories(dir / "elsewhere");
  fs::create_hard_link(pyramid + "/1.pyr", dir / "elsewhere/link.pmtiles");
  const auto pyramid_bytes = testing::Snapshot(pyramid);
  const struct {
    ExportFormat format;
    std::string out;
  } into_pyramid[] = {
      {ExportFormat::kPmtiles, pyramid + "/1.pyr"},
      {ExportFormat::kPmtiles, pyramid + "/bmp2pyr-source.txt"},
      {ExportFormat::kPmtiles, pyramid + "/7.pyr"},
      {ExportFormat::kPmtiles, pyramid + "/.1.pyr.tmp-1-1"},
      {ExportFormat::kPmtiles, dir / "elsewhere/link.pmtiles"},
      {ExportFormat::kDzi, pyramid + "/5.pyr"},
      {ExportFormat::kDzi, pyramid},
  };
  for (const auto& c : into_pyramid) {
    ExportRequest request;
    request.pyramid = pyramid;
    request.format = c.format;
    request.out = c.out;
    EXPECT_THROW(Export(request), Error) << c.out;
  }
  EXPECT_EQ(testing::Snapshot(pyramid), pyramid_bytes);
  EXPECT_EQ(testing::ReadFile(dir / "elsewhere/link.pmtiles"),
            testing::ReadFile(pyramid + "/1.pyr"));

  // Earlier exports, each with one file of the user's added; and a folder
  // of the user's alone.
  const auto export_to = [&](ExportFormat format, const std::string& out) {
    ExportRequest request;
    request.pyramid = pyramid;
    request.format = format;
    request.out = out;
    request.name = "map";
    request.baseUrl = "https://example.org/iiif/map";
    return Export(request);
  };
  export_to(ExportFormat::kDzi, dir / "dzi");
  export_to(ExportFormat::kIiif, dir / "iiif");
  EXPECT_NO_THROW(export_to(ExportFormat::kDzi, dir / "dzi")) << "an earlier export is replaced";
  EXPECT_NO_THROW(export_to(ExportFormat::kIiif, dir / "iiif"));
  fs::create_directories(dir / "mine");
  const struct {
    ExportFormat format;
    std::string folder, added;
  } filled[] = {
      {ExportFormat::kDzi, dir / "mine", "index.html"},
      {ExportFormat::kIiif, dir / "iiif", "full/holiday.jpg"},
      {ExportFormat::kDzi, dir / "dzi", "map_files/notes/n.txt"},
      {ExportFormat::kDzi, dir / "dzi", "map_files/0/notes.jpg"},
  };
  for (const auto& c : filled) {
    fs::create_directories(fs::path(c.folder + "/" + c.added).parent_path());
    testing::WriteFile(c.folder + "/" + c.added, {'k', 'e', 'e', 'p'});
    const auto before = testing::Snapshot(c.folder);
    try {
      export_to(c.format, c.folder);
      ADD_FAILURE() << c.added << ": replaced";
    } catch (const Error& e) {
      EXPECT_EQ(e.file(), c.folder) << e.what();
    }
    EXPECT_EQ(testing::Snapshot(c.folder), before) << c.added;
    fs::remove(c.folder + "/" + c.added);
  }
}

// What pyrtool info calls invalid is not exported: levels of two pyramids
// mixed, a header's colour mode out of range.
TEST(ExportValidity, PyramidsInfoCallsInvalidAreRefused) {
  testing::TempFolder dir;
  const std::string a = testing::MakePyramid(dir / "a", BmpRecipe{.width = 300, .height = 200}, 32);
  const std::string b = testing::MakePyramid(dir / "b", BmpRecipe{.width = 330, .height = 200}, 32);
  const std::string mixed = dir / "mixed", mode = dir / "mode";
  fs::copy(a, mixed);
  fs::copy_file(b + "/2.pyr", mixed + "/2.pyr", fs::copy_options::overwrite_existing);
  fs::copy(a, mode);
  std::vector<uint8_t> level = testing::ReadFile(mode + "/2.pyr");
  level[13] = 9;  // the colour mode
  testing::WriteFile(mode + "/2.pyr", level);
  for (const std::string& pyramid : {a, mixed, mode}) {
    ExportRequest request;
    request.pyramid = pyramid;
    request.format = ExportFormat::kPmtiles;
    request.out = pyramid + ".pmtiles";
    if (pyramid == a) {
      EXPECT_NO_THROW(Export(request));
      continue;
    }
    try {
      Export(request);
      ADD_FAILURE() << pyramid << ": exported";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("not a valid pyramid"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(request.out));
  }
}

// PMTiles ids run along each zoom's Hilbert curve after the zooms below;
// a root too large for its 16 KiB goes into leaves it points at.
TEST(PmtilesFormat, TileIdsAndLeaves) {
  EXPECT_EQ(PmtilesTileId(0, 0, 0), 0u);
  EXPECT_EQ(PmtilesTileId(1, 0, 0), 1u);
  EXPECT_EQ(PmtilesTileId(1, 0, 1), 2u);
  EXPECT_EQ(PmtilesTileId(1, 1, 1), 3u);
  EXPECT_EQ(PmtilesTileId(1, 1, 0), 4u);
  EXPECT_EQ(PmtilesTileId(2, 0, 0), 5u);
  std::vector<PmtilesEntry> entries;
  for (uint32_t i = 0; i < 10000; ++i) entries.push_back({i * 2, uint64_t{i} * 100, 100, 1});
  const PmtilesDirectories all = BuildPmtilesDirectories(entries, 1 << 20);
  EXPECT_TRUE(all.leaves.empty());
  const PmtilesDirectories split = BuildPmtilesDirectories(entries, 100);
  EXPECT_FALSE(split.leaves.empty());
  EXPECT_LE(split.root.size(), 100u);
}

// --with-viewer: the page goes in with the export, its scripts within it,
// and a script's own "</script" cannot end its element early. Without the
// scripts nothing is written.
TEST(ExportViewer, PageGoesInWholeOrNotAtAll) {
  const fs::path folder =
      fs::temp_directory_path() / ("b2p_export_viewer_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "web/vendor/openseadragon");
  BmpRecipe recipe;
  recipe.width = 70;
  recipe.height = 50;
  testing::WriteFile(folder / "src.bmp", testing::MakeBmp(recipe));
  ConversionRequest convert;
  convert.sourcePath = (folder / "src.bmp").string();
  convert.outputFolder = (folder / "pyr").string();
  testing::TestHost host;
  BuildPyramid(convert, host);

  ExportRequest request;
  request.pyramid = convert.outputFolder;
  request.format = ExportFormat::kDzi;
  request.out = (folder / "dzi").string();
  request.withViewer = true;
  request.webDir = (folder / "web").string();
  EXPECT_THROW(Export(request), Error);
  EXPECT_FALSE(fs::exists(folder / "dzi"));

  std::ofstream(folder / "web/vendor/openseadragon/openseadragon.js")
      << "var OpenSeadragon = 1; var end = '</SCRIPT><script>alert(1)</script>';\n";
  request.name = "map";
  Export(request);
  const std::vector<uint8_t> bytes = ReadFile(folder / "dzi/index.html");
  const std::string page(bytes.begin(), bytes.end());
  size_t ends = 0;
  for (size_t at = page.find("</script>"); at != std::string::npos;
       at = page.find("</script>", at + 1)) {
    ++ends;
  }
  EXPECT_EQ(ends, 2u) << "the library's element and the page's own";
  EXPECT_NE(page.find("alert(1)<\\/script>"), std::string::npos);
  EXPECT_NE(page.find("\"map.dzi\""), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "dzi/map.dzi"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace bmp2pyr
