#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "raster/jpeg_source.h"
#include "raster/open_raster.h"
#include "raster/whole_image_memory.h"
#include "tests/bmp_fixture.h"
#include "tests/jpeg_fixture.h"
#include "tests/pyramid_fixture.h"
#include "tests/raster_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr {
namespace {

using testing::JpegRecipe;
using testing::MakeJpeg;
using testing::ReadAllRows;
using testing::TempFolder;

// Smooth samples (the DCT keeps them within a few levels at quality 100)
// that still cover most of the range in every channel.
uint8_t Smooth(int x, int y, int c) {
  return static_cast<uint8_t>(20 + (x * 9 + y * 5 + c * 60) % 216);
}

// What a reader shows for ink values (255 = full ink): each ink darkens its
// colour, black all three.
uint8_t Ink(uint8_t colour_ink, uint8_t black) {
  return static_cast<uint8_t>(((255 - colour_ink) * (255 - black) + 127) / 255);
}

// Every pixel of `got` within `tolerance` of `want`; the largest difference.
int LargestDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  EXPECT_EQ(got.size(), want.size());
  int most = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    most = std::max(most, std::abs(got[i] - want[i]));
  return most;
}

// Quality 100 without subsampling: the DCT and the colour transforms round
// each sample by a level or two (2 at most in these cases, CMYK included);
// one more for another libjpeg build's arithmetic.
constexpr int kTolerance = 3;

// Baseline and progressive, grey, YCbCr, RGB, CMYK plain and Adobe's
// inverted CMYK (and YCCK): all give the blue, green, red the file shows.
TEST(JpegSource, EveryColourSpaceGivesTheWrittenPixelsWithinTolerance) {
  const struct {
    const char* name;
    J_COLOR_SPACE input, stored;
    bool adobe, progressive, arithmetic;
    const char* form;
  } cases[] = {
      {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, false, "sequential, grey"},
      {"grey progressive", JCS_GRAYSCALE, JCS_GRAYSCALE, false, true, false, "progressive, grey"},
      {"YCbCr", JCS_RGB, JCS_YCbCr, false, false, false, "sequential, YCbCr"},
      {"YCbCr progressive", JCS_RGB, JCS_YCbCr, false, true, false, "progressive, YCbCr"},
      {"YCbCr arithmetic", JCS_RGB, JCS_YCbCr, false, false, true, "sequential, arithmetic, YCbCr"},
      {"RGB", JCS_RGB, JCS_RGB, true, false, false, "sequential, RGB"},
      {"CMYK", JCS_CMYK, JCS_CMYK, false, false, false, "sequential, CMYK"},
      {"CMYK progressive", JCS_CMYK, JCS_CMYK, false, true, false, "progressive, CMYK"},
      {"Adobe CMYK", JCS_CMYK, JCS_CMYK, true, false, false, "sequential, CMYK (Adobe, inverted)"},
      {"Adobe CMYK progressive", JCS_CMYK, JCS_CMYK, true, true, false,
       "progressive, CMYK (Adobe, inverted)"},
      {"Adobe YCCK", JCS_CMYK, JCS_YCCK, true, false, false, "sequential, YCCK (Adobe, inverted)"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JpegRecipe r{.width = 21,
                 .height = 13,
                 .input = c.input,
                 .stored = c.stored,
                 .adobeMarker = c.adobe,
                 .progressive = c.progressive,
                 .arithmetic = c.arithmetic};
    std::vector<uint8_t> want;  // blue, green, red
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        if (c.input == JCS_GRAYSCALE) {
          r.samples.push_back(Smooth(x, y, 0));
          want.insert(want.end(), 3, Smooth(x, y, 0));
        } else if (c.input == JCS_RGB) {
          for (int ch = 0; ch < 3; ++ch) r.samples.push_back(Smooth(x, y, ch));
          want.insert(want.end(), {Smooth(x, y, 2), Smooth(x, y, 1), Smooth(x, y, 0)});
        } else {
          // Inks: cyan, magenta, yellow, black; Adobe's files hold 255 - ink.
          const uint8_t ink[4] = {Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2),
                                  static_cast<uint8_t>(Smooth(x, y, 3) / 2)};
          for (const uint8_t v : ink) r.samples.push_back(c.adobe ? 255 - v : v);
          want.insert(want.end(), {Ink(ink[2], ink[3]), Ink(ink[1], ink[3]), Ink(ink[0], ink[3])});
        }
      }
    }
    const std::string path = dir / "j.jpg";
    testing::WriteFile(path, MakeJpeg(r));
    const auto source = OpenRaster(path, {.background = 0x123456});
    const RasterInfo& info = source->info();
    EXPECT_EQ(info.format, "JPEG");
    EXPECT_EQ(info.form, c.form);
    EXPECT_EQ(info.colorMode, ColorMode::kRgb24);
    EXPECT_EQ(
        info.reading.rfind(
            c.progressive ? "the whole image at once (progressive): 1 MiB" : "a row at a time", 0),
        0u)
        << info.reading;
    ASSERT_EQ(info.width, r.width);
    ASSERT_EQ(info.height, r.height);
    EXPECT_LE(LargestDifference(ReadAllRows(*source, 4), want), kTolerance);
  }
}

// Flat colours, which the DCT keeps exactly, against values worked out by
// hand: the two CMYK conventions give the same colours.
TEST(JpegSource, CmykConventions) {
  const struct {
    bool adobe;
    uint8_t cmyk[4];  // as stored
    uint8_t bgr[3];
  } cases[] = {
      {false, {0, 255, 255, 0}, {0, 0, 255}},     // red
      {false, {0, 0, 0, 128}, {127, 127, 127}},   // half black: 127 * 255 / 255
      {false, {255, 0, 128, 51}, {102, 204, 0}},  // (127 * 204 + 127) / 255 = 102
      {true, {255, 0, 0, 255}, {0, 0, 255}},      // red, inverted
      {true, {255, 255, 255, 127}, {127, 127, 127}}, {true, {0, 255, 127, 204}, {102, 204, 0}},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cmyk[0]) + " " + std::to_string(c.cmyk[1]) + " " +
                 std::to_string(c.cmyk[2]) + " " + std::to_string(c.cmyk[3]) +
                 (c.adobe ? " Adobe" : ""));
    JpegRecipe r{
        .width = 8, .height = 8, .input = JCS_CMYK, .stored = JCS_CMYK, .adobeMarker = c.adobe};
    for (int i = 0; i < 64; ++i) r.samples.insert(r.samples.end(), c.cmyk, c.cmyk + 4);
    testing::WriteFile(dir / "c.jpg", MakeJpeg(r));
    const auto source = OpenJpeg(dir / "c.jpg");
    const std::vector<uint8_t> got = ReadAllRows(*source);
    std::vector<uint8_t> want;
    for (int i = 0; i < 64; ++i) want.insert(want.end(), c.bgr, c.bgr + 3);
    EXPECT_LE(LargestDifference(got, want), 1);
  }
}

std::vector<uint8_t> NoisyJpeg(bool progressive) {
  JpegRecipe r{.width = 64, .height = 64, .progressive = progressive, .quality = 90};
  uint32_t seed = 99;
  for (int i = 0; i < 64 * 64 * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    r.samples.push_back(static_cast<uint8_t>(seed >> 24));
  }
  return MakeJpeg(r);
}

// libjpeg only warns of missing or corrupt data, and makes up grey pixels:
// here that is an Error in libjpeg's words, wherever the damage lies.
TEST(JpegSource, DamagedFilesAreRefused) {
  const std::vector<uint8_t> baseline = NoisyJpeg(false);
  const std::vector<uint8_t> progressive = NoisyJpeg(true);
  ASSERT_GT(baseline.size(), 4000u);
  auto cut = [](const std::vector<uint8_t>& b, size_t n) {
    return std::vector<uint8_t>(b.begin(), b.end() - n);
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"cut in the last rows", cut(baseline, 50), "Premature end of JPEG file"},
      {"end of image missing", cut(baseline, 2), "Premature end of JPEG file"},
      // The rows decode whole, ending at a marker: only the end is missing.
      {"end of image missing after a comment",
       [&] {
         auto b = cut(baseline, 2);
         b.insert(b.end(), {0xFF, 0xFE, 0x00, 0x04, 'o', 'k'});
         return b;
       }(),
       "Premature end of JPEG file"},
      {"progressive, cut in the last scan", cut(progressive, 50), "Premature end of JPEG file"},
      {"a marker inside the last rows' data",
       [&] {
         auto b = baseline;
         b[b.size() - 60] = 0xFF;
         b[b.size() - 59] = 0xD3;
         return b;
       }(),
       "Corrupt JPEG data"},
      {"header only", {baseline.begin(), baseline.begin() + 200}, "Premature end of JPEG file"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "d.jpg";
    testing::WriteFile(path, c.bytes);
    try {
      const auto source = OpenJpeg(path);
      ReadAllRows(*source, 16);
      ADD_FAILURE() << "read without an error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(path + ": JPEG: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
}

// `jpeg` with the frame header's size set to width x height.
std::vector<uint8_t> Resized(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3])) {
    if (jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xCA && jpeg[i + 1] != 0xC4 && jpeg[i + 1] != 0xC8) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A frame header declaring more pixels than the file can code is refused
// before anything is allocated; an arithmetic-coded progressive image, which
// has no such bound, is refused when opened if its coefficients exceed the
// memory available, with what it would need.
TEST(JpegSource, ImagesLargerThanTheFileOrTheMemoryAreRefused) {
  TempFolder dir;
  const std::vector<uint8_t> small =
      MakeJpeg({.width = 8, .height = 8, .samples = std::vector<uint8_t>(192, 77)});
  const std::vector<uint8_t> huge = Resized(small, 60000, 50000);
  testing::WriteFile(dir / "huge.jpg", huge);
  try {
    OpenJpeg(dir / "huge.jpg");
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              dir / "huge.jpg" + ": corrupt: 60000 x 50000 pixels cannot come from a file of " +
                  std::to_string(huge.size()) + " bytes");
  }

  // Four components of 65500 x 65500 (libjpeg's largest): 8188 x 8188
  // blocks of 128 bytes each, 32 GiB.
  const uint64_t need = uint64_t{8188} * 8188 * 4 * 128;
  if (AvailableMemoryBytes() >= need) GTEST_SKIP() << "this machine has the memory";
  JpegRecipe r{.width = 8,
               .height = 8,
               .input = JCS_CMYK,
               .stored = JCS_CMYK,
               .progressive = true,
               .arithmetic = true,
               .samples = std::vector<uint8_t>(256, 9)};
  testing::WriteFile(dir / "deep.jpg", Resized(MakeJpeg(r), 65500, 65500));
  try {
    OpenJpeg(dir / "deep.jpg");
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    // What is available changes from moment to moment: its figure is not
    // compared.
    const std::string message = e.what();
    const std::string need_text =
        dir / "deep.jpg" +
        ": a progressive 65500 x 65500 JPEG needs 32.0 GiB to hold the whole image, and ";
    EXPECT_EQ(message.rfind(need_text, 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(" is available")) << message;
  }
}

// A small progressive file claiming far more pixels than real files of its
// size hold (this one decodes without a warning, 8160 pixels a byte) is
// refused when opened: before libjpeg allocates, and the decoding touches,
// 550 MiB of coefficients, and before the output folder is made. A child
// converts, so that its peak memory is its own.
TEST(JpegSource, AProgressiveBombIsRefusedBeforeItsMemoryAndTheFolder) {
  TempFolder dir;
  const std::vector<uint8_t> bomb = testing::ProgressiveBomb(16000);
  testing::WriteFile(dir / "bomb.jpg", bomb);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string message = testing::ConversionError(dir / "bomb.jpg", dir / "out", 256);
    testing::WriteFile(dir / "message", {message.begin(), message.end()});
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::vector<uint8_t> message = testing::ReadFile(dir / "message");
  // Y: 2000 x 2000 blocks, Cb and Cr 500 x 500, of 128 bytes each.
  EXPECT_EQ(std::string(message.begin(), message.end()),
            dir / "bomb.jpg" +
                ": corrupt: a progressive 16000 x 16000 JPEG cannot come from a file of " +
                std::to_string(bomb.size()) +
                " bytes (at most 1024 pixels a byte); it would need 550 MiB to hold the whole "
                "image");
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "peak KiB of the conversion";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

// Decoded on the encoding thread (one job) or ahead of the encoders on a
// thread of its own, with or without restart markers: the level files are
// the same, byte for byte, for any number of jobs, with the last tile row
// and column cut by the image's edges.
TEST(JpegSource, LevelFilesAreTheSameForEveryNumberOfJobs) {
  TempFolder dir;
  for (const int restart_rows : {0, 1}) {
    SCOPED_TRACE("restart every " + std::to_string(restart_rows) + " MCU rows");
    JpegRecipe r{.width = 301,
                 .height = 203,
                 .quality = 90,
                 .subsampled = true,
                 .restartRows = restart_rows};
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        for (int c = 0; c < 3; ++c) r.samples.push_back(Smooth(x * 3, y * 7, c));
      }
    }
    const std::string path = dir / (restart_rows ? "restarts.jpg" : "plain.jpg");
    testing::WriteFile(path, MakeJpeg(r));
    EXPECT_EQ(testing::DifferenceAcrossJobs(path,
                                            [&](const std::string& out, int jobs) {
                                              return testing::ConversionError(path, out, 23, jobs);
                                            }),
              "");
  }
}

// Through the builder: a JPEG cut in its last rows converts to nothing, and
// the folder keeps what it had.
TEST(JpegSource, TruncatedFileLeavesTheOutputFolderUntouched) {
  TempFolder dir;
  std::vector<uint8_t> bytes = NoisyJpeg(false);
  bytes.resize(bytes.size() - 40);
  testing::WriteFile(dir / "cut.jpg", bytes);
  std::filesystem::create_directories(dir.path() / "out");
  testing::WriteFile(dir / "out/keep.txt", {'k'});
  const auto before = testing::Snapshot(dir.path() / "out");
  EXPECT_NE(testing::ConversionError(dir / "cut.jpg", dir / "out", 16), "");
  EXPECT_EQ(testing::Snapshot(dir.path() / "out"), before);
}

}  // namespace
}  // namespace bmp2pyr
