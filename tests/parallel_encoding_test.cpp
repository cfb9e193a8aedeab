#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/jpeg_encoder.h"
#include "pyramid/pyramid_pass.h"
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
void ConvertWith(const TempFolder& dir, const std::string& out, int32_t cell, Compression kind,
                 TestHost& host, const ConversionOptions& options,
                 Resample resample = Resample::kNearest) {
  ConversionRequest request;
  request.sourcePath = dir / "src.bmp";
  request.outputFolder = dir / out;
  request.cellSize = cell;
  request.compressionKind = kind;
  request.resample = resample;
  BuildPyramid(request, host, options);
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
    Compression kind;
    bool gray;
    Resample resample;
  } cases[] = {
      {"24-bit, odd sizes",
       {.width = 333, .height = 251, .color = color},
       17,
       Compression::kJpeg,
       false,
       Resample::kNearest},
      {"8-bit, odd sizes",
       {.width = 301, .height = 199, .bits = 8, .index = index},
       13,
       Compression::kJpeg,
       false,
       Resample::kNearest},
      {"grey",
       {.width = 205, .height = 177, .color = color},
       11,
       Compression::kJpeg,
       true,
       Resample::kNearest},
      {"select",
       {.width = 160, .height = 97, .bits = 8, .index = index},
       9,
       Compression::kSelect,
       false,
       Resample::kNearest},
      {"few tiles per row",
       {.width = 130, .height = 400, .color = color},
       15,
       Compression::kJpeg,
       false,
       Resample::kNearest},
      {"24-bit averaged, odd cell",
       {.width = 333, .height = 251, .color = color},
       17,
       Compression::kJpeg,
       false,
       Resample::kAverage},
      {"8-bit averaged",
       {.width = 301, .height = 199, .bits = 8, .index = index},
       13,
       Compression::kJpeg,
       false,
       Resample::kAverage},
  };
  // Every band a pass holds is set aside when it starts, for any number of
  // encoders: none is allocated beyond that.
  const int64_t misses = BandArenaMisses();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    testing::WriteFile(dir / "src.bmp", MakeBmp(c.recipe));
    std::map<std::string, std::vector<uint8_t>> first;
    for (int jobs : {1, 2, 3, 7}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs));
      TestHost host;
      host.settings.gray = c.gray;
      const std::string out = "out" + std::to_string(jobs);
      ConvertWith(dir, out, c.cell, c.kind, host,
                  {.jobs = jobs,
                   .makeCoder = {},
                   .waitForFolder = true,
                   .replaceOtherSource = false,
                   .commitHook = {}},
                  c.resample);
      EXPECT_EQ(BandArenaMisses(), misses);
      const auto files = Snapshot(dir.path() / out);
      // Levels are written side by side, so their reports interleave in an
      // order that depends on the encoders; each level's own count goes
      // 1, 2, ... all the same.
      for (int32_t level = 1; level <= int32_t(files.size()); ++level) {
        const auto done = host.ProgressOf(level);
        for (size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i], int32_t(i + 1)) << level;
      }
      if (jobs == 1) {
        ASSERT_GE(files.size(), 3u);  // at least two levels
        first = files;
      } else {
        EXPECT_TRUE(files == first);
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
    host.beforeHandOut = [](TestHost& h) { h.settings.quality = h.handedOut == 200 ? 77 : 50; };
    const ConversionOptions options{
        .jobs = jobs,
        .makeCoder = [&] { return std::make_unique<FailingCoder>(alive); },
        .waitForFolder = true,
        .replaceOtherSource = false,
        .commitHook = {}};
    try {
      ConvertWith(dir, "out", 16, Compression::kJpeg, host, options);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "injected encoder failure");
    }
    // The tiles handed out before it were written, none after it; several
    // encoders take whole tile rows (25 tiles at most here), and the row
    // that failed is not written.
    if (jobs == 1) {
      EXPECT_EQ(host.reports.size(), 200u);
    } else {
      EXPECT_LE(host.reports.size(), 200u);
      EXPECT_GT(host.reports.size(), 200u - 25);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(ThreadsOfThisProcess(), threads_before);
    EXPECT_TRUE(Snapshot(dir.path()) == before);
  }
}

// Out of memory (std::bad_alloc) in an encoding thread or on the
// conversion's own thread ends the conversion as any failure does: the
// staged files go, the folder is as it was, and the error reaches the
// caller as what it is.
TEST(ParallelEncoding, OutOfMemoryAnywhereLeavesTheFolderAsItWas) {
  class OutOfMemoryCoder : public TileCoder {
   public:
    std::span<const uint8_t> Encode(const TilePixels& tile, int quality, bool gray) override {
      if (quality == 77) throw std::bad_alloc();
      return jpeg_.Encode(tile, quality, gray);
    }

   private:
    JpegEncoder jpeg_;
  };
  for (const bool in_worker : {true, false}) {
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE(std::string(in_worker ? "worker" : "own thread") + ", jobs " +
                   std::to_string(jobs));
      TempFolder dir;
      std::filesystem::create_directories(dir.path() / "out");
      testing::WriteFile(dir / "out/1.pyr", {'P', 'Y', 'R', '0', '3', 9});
      testing::WriteFile(dir / "src.bmp", MakeBmp({.width = 400, .height = 300, .bits = 8}));
      const auto before = Snapshot(dir.path());
      TestHost host;
      if (in_worker) {
        host.beforeHandOut = [](TestHost& h) { h.settings.quality = h.handedOut == 200 ? 77 : 50; };
      } else {
        host.afterTile = [](TestHost& h) {
          if (h.reports.size() == 200) throw std::bad_alloc();
        };
      }
      const ConversionOptions options{
          .jobs = jobs,
          .makeCoder = [] { return std::make_unique<OutOfMemoryCoder>(); },
          .waitForFolder = true,
          .replaceOtherSource = false,
          .commitHook = {}};
      EXPECT_THROW(ConvertWith(dir, "out", 16, Compression::kJpeg, host, options), std::bad_alloc);
      EXPECT_TRUE(Snapshot(dir.path()) == before);
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
