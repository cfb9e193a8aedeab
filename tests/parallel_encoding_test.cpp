#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/jpeg_encoder.h"
#include "tests/bmp_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr {
namespace {

using testing::BmpRecipe;
using testing::MakeBmp;
using testing::Rgb;
using testing::Snapshot;
using testing::TempFolder;
using testing::TestHost;

// Converts <dir>/src.bmp into <dir>/<out> with `jobs` threads.
void ConvertWith(const TempFolder& dir, const std::string& out, int32_t cell, uint8_t kind,
                 TestHost& host, const ConversionOptions& options) {
  ConversionState state;
  state.sourcePath = dir / "src.bmp";
  state.outputFolder = dir / out;
  state.cellSize = cell;
  state.compressionKind = kind;
  BuildPyramid(state, host, options);
}

int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(ParallelEncoding, LevelFilesAreTheSameForEveryNumberOfThreads) {
  auto color = [](int32_t x, int32_t y) {
    return Rgb{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t((x ^ y) * 5)};
  };
  auto index = [](int32_t x, int32_t y) { return uint8_t(x * 13 + y * 7); };
  const struct {
    const char* name;
    BmpRecipe recipe;
    int32_t cell;
    uint8_t kind;
    bool gray;
  } cases[] = {
      {"24-bit, odd sizes", {.width = 333, .height = 251, .color = color}, 17, 0, false},
      {"8-bit, odd sizes", {.width = 301, .height = 199, .bits = 8, .index = index}, 13, 0, false},
      {"grey", {.width = 205, .height = 177, .color = color}, 11, 0, true},
      {"select", {.width = 160, .height = 97, .bits = 8, .index = index}, 9, 3, false},
      {"few tiles per row", {.width = 130, .height = 400, .color = color}, 15, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    testing::WriteFile(dir / "src.bmp", MakeBmp(c.recipe));
    std::map<std::string, std::vector<uint8_t>> first;
    std::vector<int32_t> first_progress;
    for (int jobs : {1, 2, 7}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs));
      TestHost host;
      host.gray = c.gray;
      const std::string out = "out" + std::to_string(jobs);
      ConvertWith(dir, out, c.cell, c.kind, host, {.jobs = jobs, .makeCoder = {}});
      const auto files = Snapshot(dir.path() / out);
      if (jobs == 1) {
        ASSERT_GE(files.size(), 3u);  // at least two levels
        first = files;
        first_progress = host.progress;
      } else {
        EXPECT_TRUE(files == first);
        EXPECT_EQ(host.progress, first_progress);
      }
    }
  }
}

// A JPEG coder that fails on tiles handed out with quality 77, and counts
// the coders alive.
class FailingCoder : public TileCoder {
 public:
  explicit FailingCoder(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~FailingCoder() override { --alive_; }
  std::span<const uint8_t> Encode(const TilePixels& tile, int quality, bool gray) override {
    if (quality == 77) throw Error("injected encoder failure");
    return jpeg_.Encode(tile, quality, gray);
  }

 private:
  std::atomic<int>& alive_;
  JpegEncoder jpeg_;
};

TEST(ParallelEncoding, AWorkerFailureStopsTheConversionAndChangesNothing) {
  for (int jobs : {1, 2, 7}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    TempFolder dir;
    std::filesystem::create_directories(dir.path() / "out");
    testing::WriteFile(dir / "out/1.pyr", {'P', 'Y', 'R', '0', '3', 9});
    testing::WriteFile(dir / "src.bmp", MakeBmp({.width = 400, .height = 300, .bits = 8}));
    const auto before = Snapshot(dir.path());
    const int threads_before = ThreadsOfThisProcess();

    // 25 x 19 = 475 tiles on level 1: tile 200, in the middle of it, fails.
    std::atomic<int> alive{0};
    TestHost host;
    host.beforeHandOut = [](TestHost& h) { h.quality = h.handedOut == 200 ? "77" : "50"; };
    const ConversionOptions options{
        .jobs = jobs, .makeCoder = [&] { return std::make_unique<FailingCoder>(alive); }};
    try {
      ConvertWith(dir, "out", 16, 0, host, options);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "injected encoder failure");
    }
    // Every tile before it was written, none after it.
    EXPECT_EQ(host.progress.size(), 200u);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(ThreadsOfThisProcess(), threads_before);
    EXPECT_TRUE(Snapshot(dir.path()) == before);
  }
}

}  // namespace
}  // namespace bmp2pyr
