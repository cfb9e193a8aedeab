// pyrtool serve and pyrtool export give one web answer: every tile a
// PMTiles or IIIF export holds is, byte for byte, what the web service
// answers for its URL, and every XYZ tile the service answers is in the
// archive (and every one it does not, is not). Over pyramids where the two
// used to part: an extra empty column, grey, levels made at different
// qualities, maps of repeated tiles (a white margin, lzw without pixels).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "export/export.h"
#include "export/pmtiles_format.h"
#include "serve/web_service.h"
#include "tests/pmtiles_reader.h"
#include "tests/pyramid_fixture.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using testing::BmpRecipe;
using testing::Rgb;

struct Case {
  const char* name;
  int32_t width, height, cell;
  bool gray;
  Compression compression;
  // Level 2 taken from a conversion of the same picture at quality 90 (the
  // rest at 50), as the window makes when the quality changes mid-run.
  bool mixedQualities;
  // A textured disc on white: the margin's tiles are all alike.
  bool disc;
};

const Case kCases[] = {
    {"EmptyColumn", 1001, 1000, 100, false, Compression::kJpeg, false, false},
    {"Grey", 257, 129, 32, true, Compression::kJpeg, false, false},
    {"MixedQualities", 640, 480, 40, false, Compression::kJpeg, true, false},
    {"DiscOnWhite", 660, 660, 110, false, Compression::kJpeg, false, true},
    {"LzwWithoutPixels", 330, 250, 64, false, Compression::kLzw, false, false},
};

std::string Convert(const fs::path& folder, const std::string& out, const Case& c, int quality) {
  BmpRecipe recipe{.width = c.width, .height = c.height};
  if (c.disc) {
    recipe.color = [](int32_t x, int32_t y) {
      const int32_t dx = x - 330, dy = y - 330;
      if (dx * dx + dy * dy >= 200 * 200) return Rgb{255, 255, 255};
      return Rgb{uint8_t(x * 7 + y * 13), uint8_t(x * 3), uint8_t(y * 5)};
    };
  }
  testing::WriteFile(folder / "src.bmp", testing::MakeBmp(recipe));
  ConversionRequest request;
  request.sourcePath = (folder / "src.bmp").string();
  request.outputFolder = (folder / out).string();
  request.cellSize = c.cell;
  request.compressionKind = c.compression;
  testing::TestHost host;
  host.settings.gray = c.gray;
  host.settings.quality = quality;
  BuildPyramid(request, host);
  return request.outputFolder;
}

// The body of a response: its text, its derived bytes, or its range of a
// level file.
std::vector<uint8_t> Body(const WebResponse& r) {
  if (r.bytes) return *r.bytes;
  if (r.descriptor >= 0) {
    std::vector<uint8_t> out(size_t(r.length));
    EXPECT_EQ(::pread(r.descriptor, out.data(), out.size(), r.offset), ssize_t(out.size()));
    return out;
  }
  return {r.body.begin(), r.body.end()};
}

class WebAnswer : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    pyramid_ = Convert(dir_.path(), "map", c, 50);
    if (c.mixedQualities) {
      const std::string finer = Convert(dir_.path(), "q90", c, 90);
      fs::copy_file(finer + "/2.pyr", pyramid_ + "/2.pyr", fs::copy_options::overwrite_existing);
    }
    pyramids_ = std::make_unique<ServedPyramids>(std::vector<std::string>{pyramid_});
    service_ = std::make_unique<WebService>(*pyramids_, WebServiceOptions{});
  }

  WebResponse Get(const std::string& path) {
    WebRequest request{"GET", path, "test", "", ""};
    std::string error;
    WebResponse r = service_->Handle(request, &error);
    EXPECT_EQ(error, "") << path;
    return r;
  }

  testing::TempFolder dir_;
  std::string pyramid_;
  std::unique_ptr<ServedPyramids> pyramids_;
  std::unique_ptr<WebService> service_;
};

TEST_P(WebAnswer, PmtilesHoldsExactlyTheXyzTilesTheServerAnswers) {
  ExportRequest request;
  request.pyramid = pyramid_;
  request.format = ExportFormat::kPmtiles;
  request.out = dir_ / "map.pmtiles";
  const ExportResult result = Export(request);
  const testing::PmtilesArchive archive = testing::ReadPmtiles(testing::ReadFile(request.out));
  EXPECT_EQ(archive.tiles.size(), archive.addressedTiles);
  EXPECT_EQ(int64_t(archive.tiles.size()), result.tiles);

  std::set<uint64_t> answered;
  for (int z = 0; z <= archive.maxZoom + 1; ++z) {
    const int64_t side = std::min<int64_t>(int64_t{1} << z, 40);
    for (int64_t y = 0; y < side; ++y) {
      for (int64_t x = 0; x < side; ++x) {
        const std::string url = "/xyz/map/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                std::to_string(y) + ".jpg";
        const WebResponse r = Get(url);
        const uint64_t id = PmtilesTileId(z, uint64_t(x), uint64_t(y));
        const auto held = archive.tiles.find(id);
        if (r.status == 404) {
          EXPECT_EQ(held, archive.tiles.end()) << url << " is in the archive, not served";
          continue;
        }
        ASSERT_EQ(r.status, 200) << url;
        ASSERT_NE(held, archive.tiles.end()) << url << " is served, not in the archive";
        EXPECT_TRUE(Body(r) == held->second) << url << ": other bytes";
        answered.insert(id);
      }
    }
  }
  EXPECT_EQ(answered.size(), archive.tiles.size());

  const Case& c = GetParam();
  if (c.disc || c.compression == Compression::kLzw) {
    // Identical tiles are stored once, and each of a pair reads back as the
    // other (the service's bytes for both were compared above).
    EXPECT_LT(archive.tileContents, archive.addressedTiles);
    EXPECT_EQ(int64_t(archive.tileContents), result.uniqueTiles);
    std::map<uint64_t, int> sharing;
    for (const auto& [id, offset] : archive.offsets) ++sharing[offset];
    EXPECT_TRUE(
        std::any_of(sharing.begin(), sharing.end(), [](const auto& s) { return s.second > 1; }));
  }
}

TEST_P(WebAnswer, IiifExportHoldsTheServersAnswers) {
  ExportRequest request;
  request.pyramid = pyramid_;
  request.format = ExportFormat::kIiif;
  request.out = dir_ / "iiif";
  request.baseUrl = "http://test/iiif/map";
  Export(request);
  // The documents agree too: the same id gives the same info.json.
  const std::vector<uint8_t> info = testing::ReadFile(dir_.path() / "iiif/info.json");
  EXPECT_TRUE(Body(Get("/iiif/map/info.json")) == info);

  std::set<std::string> exported;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "iiif")) {
    if (entry.path().filename() != "default.jpg") continue;
    const std::string relative = fs::relative(entry.path(), dir_.path() / "iiif").string();
    exported.insert(relative);
    const WebResponse r = Get("/iiif/map/" + relative);
    ASSERT_EQ(r.status, 200) << relative;
    EXPECT_TRUE(Body(r) == testing::ReadFile(entry.path())) << relative << ": other bytes";
  }
  // Each tile info.json announces, as an IIIF client computes its URL.
  const WebPyramid web = WebPyramid::Of(Pyramid::Open(pyramid_));
  const IiifInfo announced = IiifInfoOf(web);
  for (const int64_t s : announced.scaleFactors) {
    const int64_t span = int64_t{announced.tileWidth} * s;
    for (int64_t y = 0; y < announced.height; y += span) {
      for (int64_t x = 0; x < announced.width; x += span) {
        const int64_t w = std::min(span, announced.width - x);
        const int64_t h = std::min(span, announced.height - y);
        const std::string path = std::to_string(x) + "," + std::to_string(y) + "," +
                                 std::to_string(w) + "," + std::to_string(h) + "/" +
                                 std::to_string((w + s - 1) / s) + "," +
                                 std::to_string((h + s - 1) / s) + "/0/default.jpg";
        EXPECT_EQ(Get("/iiif/map/" + path).status, 200) << path;
        EXPECT_TRUE(exported.count(path)) << path << " is served, not exported";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pyramids, WebAnswer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule of derived tiles: the quality of the level their pixels come
// from, white around the picture unless asked otherwise.
TEST(WebLook, EachLevelKeepsItsQualityAndTheBackgroundIsWhite) {
  testing::TempFolder dir;
  const Case c{"look", 640, 480, 40, false, Compression::kJpeg, true, false};
  const std::string pyramid = Convert(dir.path(), "map", c, 50);
  fs::copy_file(Convert(dir.path(), "q90", c, 90) + "/2.pyr", pyramid + "/2.pyr",
                fs::copy_options::overwrite_existing);
  const Pyramid opened = Pyramid::Open(pyramid);
  const WebPyramid web = WebPyramid::Of(opened);
  const WebLook look = LookOf(opened, web, {});
  ASSERT_EQ(look.levels.size(), web.levels.size());
  EXPECT_EQ(look.Of(1).quality, 50);
  EXPECT_EQ(look.Of(2).quality, 90);
  EXPECT_EQ(look.Of(3).quality, 50);
  EXPECT_EQ(look.background[0] & look.background[1] & look.background[2], 255);
  WebLookRequest asked;
  asked.quality = 33;
  const WebLook overridden = LookOf(opened, web, asked);
  for (const JpegTraits& traits : overridden.levels) EXPECT_EQ(traits.quality, 33);

  // No stored pixels anywhere: the one fallback.
  const Case lzw{"lzw", 300, 200, 40, false, Compression::kLzw, false, false};
  const Pyramid empty = Pyramid::Open(Convert(dir.path(), "lzw", lzw, 50));
  const WebLook fallback = LookOf(empty, WebPyramid::Of(empty), {});
  for (const JpegTraits& traits : fallback.levels) {
    EXPECT_EQ(traits.quality, 75);
    EXPECT_EQ(traits.components, 3);
  }
}

}  // namespace
}  // namespace bmp2pyr
