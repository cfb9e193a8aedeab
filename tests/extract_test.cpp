/*
 * Runs Extract on small generated pyramids and reads its output files back to compare them with
 * two references: the pixels ComposeRegion gives for the same region, and the colour function the
 * source bitmap was made from. The fixture builds a new pyramid for each of its tests, and damage
 * is done to a copy, so the sound one stays available for comparison. Failed extracts are judged
 * by their exact message and by what is left on disk. The oversized tile is tried in child
 * processes, where memory can be capped and measured for each extract.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "extract/extract.h"
#include "extract/image_writer.h"
#include "platform/error.h"
#include "pyramid/level_inspector.h"
#include "pyramid/pyramid_reader.h"
#include "raster/bmp_header.h"
#include "tests/bmp_fixture.h"
#include "tests/pyramid_fixture.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using cli::Extract;
using cli::ExtractRequest;
using testing::BmpRecipe;
using testing::Rgb;
using testing::TempFolder;

// Reads back what the writers made, each with its own format's library (BMP
// by our header check and the rows as stored).
RgbImage ReadPicture(const std::string& path, int32_t width, int32_t height) {
  // PNG, TIFF and BMP take their size from the file, so the caller's size checks test what was
  // written. Width and height serve the JPEG case alone, whose decoder is told the size to expect.
  RgbImage image;
  cli::ImageFormat format;
  EXPECT_TRUE(cli::ImageFormatOf(path, format));
  switch (format) {
    case cli::ImageFormat::kPng: {
      png_image png{};
      // libpng's simplified reader needs the version set before it begins. The format is set
      // between begin and finish, and asks for three bytes a pixel whatever the file stores.
      png.version = PNG_IMAGE_VERSION;
      EXPECT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
      png.format = PNG_FORMAT_RGB;
      image.Resize(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height));
      // A row stride of 0 means rows packed without padding, which is how RgbImage holds them.
      EXPECT_TRUE(png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr));
      break;
    }
    case cli::ImageFormat::kTiff: {
      TIFF* tiff = TIFFOpen(path.c_str(), "r");
      uint32_t w = 0, h = 0;
      TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
      std::vector<uint32_t> rgba(size_t{w} * h);
      // Without the explicit orientation libtiff returns the bottom row first, and the picture
      // would be compared upside down.
      EXPECT_TRUE(TIFFReadRGBAImageOriented(tiff, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0));
      TIFFClose(tiff);
      image.Resize(static_cast<int32_t>(w), static_cast<int32_t>(h));
      for (size_t i = 0; i < rgba.size(); ++i) {
        image.pixels[i * 3] = static_cast<uint8_t>(TIFFGetR(rgba[i]));
        image.pixels[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(rgba[i]));
        image.pixels[i * 3 + 2] = static_cast<uint8_t>(TIFFGetB(rgba[i]));
      }
      break;
    }
    case cli::ImageFormat::kJpeg: {
      const auto bytes = testing::ReadFile(path);
      JpegDecoder().Decode(bytes, width, height, image);
      break;
    }
    case cli::ImageFormat::kBmp: {
      const auto bytes = testing::ReadFile(path);
      const BmpHeader h = ParseBmpHeader(bytes, bytes.size(), path);
      image.Resize(h.imageWidth, h.imageHeight);
      for (int32_t y = 0; y < h.imageHeight; ++y) {
        for (int32_t x = 0; x < h.imageWidth; ++x) {
          // A BMP pixel is stored blue, green, red, so the bytes are swapped below. RowOffset
          // finds picture row y in the file, which leaves row order and padding to the header
          // code.
          const uint8_t* p = &bytes[static_cast<size_t>(h.RowOffset(y) + x * 3)];
          image.Row(y)[x * 3] = p[2];
          image.Row(y)[x * 3 + 1] = p[1];
          image.Row(y)[x * 3 + 2] = p[0];
        }
      }
      break;
    }
  }
  return image;
}

// Largest difference of a picture from source pixel ((x0 + x) * scale,
// (y0 + y) * scale).
int MaxDifference(const RgbImage& image, const BmpRecipe& source, int64_t scale, int32_t x0,
                  int32_t y0) {
  int worst = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // With scale 2 and x0 = 11, picture column 4 is compared with source column (11 + 4) * 2 =
      // 30.
      const Rgb c = source.color(static_cast<int32_t>((x0 + x) * scale),
                                 static_cast<int32_t>((y0 + y) * scale));
      const uint8_t* p = image.Row(y) + x * 3;
      worst = std::max({worst, std::abs(p[0] - c.r), std::abs(p[1] - c.g), std::abs(p[2] - c.b)});
    }
  }
  return worst;
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Red rises from 0 to 254 across the width, green from 0 to 253 down the height, and blue
    // stays between 28 and 228, so no channel wraps. The slopes are gentle, under two levels a
    // pixel, which keeps JPEG loss small enough for fixed tolerances.
    source.color = [](int32_t x, int32_t y) {
      return Rgb{uint8_t(x * 255 / 330), uint8_t(y * 255 / 250),
                 uint8_t(128 + 100 * std::sin((x - y) / 70.0))};
    };
    // The colour function has to be in place before this call, since the bitmap is drawn from it.
    folder = testing::MakePyramid(dir.path(), source, 24);
  }
  TempFolder dir;
  BmpRecipe source{.width = 330, .height = 250};
  std::string folder;
};

// Level 1 against the source, level 2 against its every second pixel, in
// every format; the lossless ones hold exactly the composed pixels.
TEST_F(ExtractTest, RegionsInEveryFormatMatchTheSource) {
  const Pyramid pyramid = Pyramid::Open(folder);
  // The second region touches the right and bottom edges (300 + 30 = 330, 200 + 50 = 250), and the
  // last is the whole of level 2. A width of 101 gives BMP rows of 303 bytes, which need a padding
  // byte to reach a multiple of four.
  const struct {
    int level;
    PixelRect region;
  } cases[] = {{1, {20, 30, 101, 77}},
               {1, {300, 200, 30, 50}},
               {2, {11, 5, 120, 100}},
               {2, {0, 0, 165, 125}}};
  for (const auto& c : cases) {
    // One composed picture per region is the reference for all four formats.
    RgbImage composed;
    ComposeRegion(pyramid, *pyramid.FindLevel(c.level), c.region, composed);
    for (const char* ext : {"png", "tif", "bmp", "jpg"}) {
      SCOPED_TRACE("level " + std::to_string(c.level) + " x " + std::to_string(c.region.x) +
                   " as " + ext);
      const std::string out = dir / (std::string("out.") + ext);
      const auto result =
          Extract({.pyramid = folder, .level = c.level, .region = c.region, .out = out});
      EXPECT_EQ(result.width, c.region.width);
      const RgbImage image = ReadPicture(out, c.region.width, c.region.height);
      ASSERT_EQ(image.width, c.region.width);
      ASSERT_EQ(image.height, c.region.height);
      // The composed pixels already carry the loss of the stored JPEG tiles, so a lossless file
      // can equal them exactly but only come near the source. A JPEG output is encoded once more
      // and gets the wider tolerance.
      const bool lossless = std::string(ext) != "jpg";
      if (lossless) {
        EXPECT_EQ(image.pixels, composed.pixels);
      }
      // The shift gives scale 1 for level 1 and 2 for level 2.
      EXPECT_LE(MaxDifference(image, source, int64_t{1} << (c.level - 1), c.region.x, c.region.y),
                lossless ? 24 : 40);
      // Removed so that a later case with the same name cannot read this picture by mistake.
      fs::remove(out);
    }
  }
}

TEST_F(ExtractTest, WholeLevelAndStoredTile) {
  const Pyramid pyramid = Pyramid::Open(folder);
  const PyramidLevel& level1 = *pyramid.FindLevel(1);
  // The path names the level file itself, so no level number is given, and without a region the
  // whole level is written.
  Extract({.pyramid = folder + "/1.pyr", .out = dir / "whole.png"});
  RgbImage composed;
  ComposeRegion(pyramid, level1, {0, 0, 330, 250}, composed);
  EXPECT_EQ(ReadPicture(dir / "whole.png", 330, 250).pixels, composed.pixels);

  const auto result = Extract({.pyramid = folder, .level = 1, .tile = 13, .out = dir / "t.jpg"});
  std::vector<uint8_t> payload;
  pyramid.ReadTilePayload(level1, 13, payload);
  // A single tile is copied as stored, not decoded and encoded again, so the file must equal the
  // payload byte for byte.
  EXPECT_EQ(testing::ReadFile(dir / "t.jpg"), payload);
  EXPECT_EQ(result.payloadBytes, static_cast<int64_t>(payload.size()));
}

// With fillDamaged a damaged tile is filled black and named; every other
// tile stays as the sound level has it. Without, the level is refused.
TEST_F(ExtractTest, ADamagedTileIsFilledAndTheRestKept) {
  const Pyramid sound = Pyramid::Open(folder);
  const PyramidLevel& level1 = *sound.FindLevel(1);
  RgbImage want;
  ComposeRegion(sound, level1, {0, 0, level1.width(), level1.height()}, want);
  const int64_t damaged = 5;
  // Offset and size are read from the sound file and hold for the copies too, since the damage
  // overwrites two bytes and moves nothing.
  const LevelFileInfo::Tile tile = InspectLevelFile(level1.path).tiles[damaged];
  // A JPEG stream starts and ends with a two-byte marker. Offset 2 therefore spares the start
  // marker and spoils what follows it, and size - 2 hits exactly the end marker.
  const struct {
    const char* name;
    int64_t at;  // where two bytes "xx" go, from the payload's start
  } cases[] = {
      {"right after the start marker, both markers whole", 2},
      {"over the end marker", tile.size - 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = dir / "damaged";
    // The copy from the case before has to go first: fs::copy refuses to overwrite existing files,
    // and the earlier damage must not add to this one.
    fs::remove_all(copy);
    fs::copy(folder, copy);
    std::vector<uint8_t> bytes = testing::ReadFile(copy + "/1.pyr");
    bytes[static_cast<size_t>(tile.offset + c.at)] = 'x';
    bytes[static_cast<size_t>(tile.offset + c.at + 1)] = 'x';
    testing::WriteFile(copy + "/1.pyr", bytes);

    // Refusal is the default, and no partly written picture may remain after it.
    EXPECT_THROW(Extract({.pyramid = copy, .level = 1, .out = dir / "refused.png"}), Error);
    EXPECT_FALSE(fs::exists(dir / "refused.png"));
    const auto result =
        Extract({.pyramid = copy, .level = 1, .out = dir / "filled.png", .fillDamaged = true});
    // Has to stop the test on failure, because the lines below read the first entry.
    ASSERT_EQ(result.damagedTiles.size(), 1u);
    EXPECT_EQ(result.damagedTiles[0].index, damaged);
    // rfind with position 0 tests for a prefix. The rest of the reason is left open, as the two
    // kinds of damage need not give the same one.
    EXPECT_EQ(result.damagedTiles[0].reason.rfind("tile 5: ", 0), 0u)
        << result.damagedTiles[0].reason;
    const RgbImage got = ReadPicture(dir / "filled.png", level1.width(), level1.height());
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    const PixelRect hole = level1.layout.TileRect(damaged);
    // Wrong pixels are counted and checked once after the loops, so a bad picture gives one
    // failure and not thousands.
    int64_t wrong_outside = 0, wrong_inside = 0;
    for (int32_t y = 0; y < got.height; ++y) {
      for (int32_t x = 0; x < got.width; ++x) {
        const bool inside =
            x >= hole.x && x < hole.x + hole.width && y >= hole.y && y < hole.y + hole.height;
        const uint8_t* g = got.Row(y) + size_t(x) * 3;
        const uint8_t* w = want.Row(y) + size_t(x) * 3;
        // The OR of the channels is 0 only for pure black. The source's blue is at least 28, so
        // real picture content would not pass for the fill.
        if (inside && (g[0] | g[1] | g[2]) != 0) ++wrong_inside;
        if (!inside && std::memcmp(g, w, 3) != 0) ++wrong_outside;
      }
    }
    EXPECT_EQ(wrong_inside, 0);
    EXPECT_EQ(wrong_outside, 0);
  }
}

// A failed extract leaves nothing behind, and an older file of that name as
// it was.
TEST_F(ExtractTest, FailuresLeaveNoFile) {
  testing::WriteFile(dir / "keep.png", {1, 2, 3});
  // The snapshot takes in the whole folder, so a leftover temporary file or a change to the
  // pyramid would show as well as a changed keep.png.
  const auto before = testing::Snapshot(dir.path());
  // Each message starts with the path at fault: the level file, the pyramid folder, the output,
  // the missing pyramid. The region goes one pixel too far, as 300 + 31 = 331 exceeds the width of
  // 330. The third case fails because the folder "none" does not exist.
  const struct {
    ExtractRequest request;
    std::string message;
  } cases[] = {
      {{.pyramid = folder, .level = 1, .region = PixelRect{300, 0, 31, 5}, .out = dir / "keep.png"},
       folder + "/1.pyr: region 300,0,31,5 is not inside the level's 330 x 250 pixels"},
      {{.pyramid = folder, .level = 9, .out = dir / "keep.png"},
       folder + ": no level 9 (levels 1 to 3)"},
      {{.pyramid = folder, .level = 1, .out = dir / "none/x.tif"},
       dir / "none/x.tif" + ": cannot create file: No such file or directory"},
      {{.pyramid = dir / "nothing", .level = 1, .out = dir / "keep.png"},
       dir / "nothing" + ": cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      Extract(c.request);
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Compared after each case, so the failure is reported for the request that caused it.
    EXPECT_EQ(testing::Snapshot(dir.path()), before);
  }
}

// A level of a few bytes claiming one tile of 65500 x 65500 pixels (12.9 GB
// as a band) is refused before any pixel is allocated, naming file and tile;
// the child's address space is capped so that a regression fails here
// rather than taking the machine's memory.
TEST(ExtractBomb, ATileLargerThanItsPayloadIsRefusedInLittleMemory) {
  for (const Compression compression : {Compression::kJpeg, Compression::kSelect}) {
    SCOPED_TRACE(static_cast<int>(compression));
    TempFolder dir;
    const std::vector<uint8_t> level = testing::JpegBombLevel(65500, 65500, compression);
    // Fixes the size of the generated file. The JPEG stream takes 86 of these bytes in both forms,
    // which is why one expected message serves both.
    EXPECT_EQ(level.size(), compression == Compression::kJpeg ? 112u : 113u);
    fs::create_directories(dir / "pyr");
    testing::WriteFile(dir / "pyr/1.pyr", level);
    const std::string expected = dir / "pyr/1.pyr" +
                                 ": tile 0: 65500 x 65500 pixels is more than a JPEG stream of "
                                 "86 bytes holds";
    for (const char* out : {"out.png", "out.jpg"}) {
      // Each extract gets its own process because peak memory never falls again within one, and
      // because the cap lowers the hard limit too, which an ordinary process cannot raise back.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Not under AddressSanitizer, whose shadow memory alone takes
        // terabytes of address space; the peak checked below still tells.
#ifndef __SANITIZE_ADDRESS__
        const struct rlimit cap { rlim_t{1} << 30, rlim_t{1} << 30 };
        ::setrlimit(RLIMIT_AS, &cap);
#endif
        // The child reports through its exit code alone. It leaves by _exit, which runs no
        // destructors or exit handlers, so it neither deletes the parent's temporary folder nor
        // carries on with the test program.
        try {
          Extract({.pyramid = dir / "pyr", .level = 1, .out = dir / out});
        } catch (const Error& e) {
          // stderr is unbuffered, so the differing message still appears although _exit flushes
          // nothing.
          if (e.what() != expected) std::fprintf(stderr, "%s\n", e.what());
          ::_exit(e.what() == expected ? 0 : 1);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(3);
      }
      int status = 0;
      struct rusage usage {};
      // wait4 returns this one child's resource usage, where getrusage would give the largest peak
      // among all children waited for.
      ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
      // A child killed by a signal has no exit code to read, so the test stops here in that case.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: out of memory, 3: no error";
      // Linux gives ru_maxrss in KiB, so the bound is 128 MiB, about a hundredth of what the
      // claimed tile would take.
      EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "peak KiB of the extract";
      EXPECT_FALSE(fs::exists(dir / out));
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
