#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "raster/open_raster.h"
#include "raster/pixel_math.h"
#include "raster/png_source.h"
#include "raster/whole_image_memory.h"
#include "tests/bmp_fixture.h"
#include "tests/png_fixture.h"
#include "tests/pyramid_fixture.h"
#include "tests/raster_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr {
namespace {

using testing::MakePng;
using testing::PngRecipe;
using testing::ReadAllRows;
using testing::TempFolder;

// Stored values that run through the whole range of `depth` bits, both ends
// included, differently in each channel.
uint16_t Sample(int x, int y, int c, int depth) {
  const uint32_t max = (uint32_t{1} << depth) - 1;
  if ((x + y + c) % 5 == 0) return static_cast<uint16_t>(((x + c) & 1) ? max : 0);
  return static_cast<uint16_t>((x * 40503u + y * 30011u + c * 17389u + 7u) % (max + 1));
}

uint8_t To8(uint16_t v, int depth) { return depth == 16 ? Scale16To8(v) : ScaleBitsTo8(v, depth); }

struct PngCase {
  const char* name;
  int colourType;
  int depth;
  bool interlaced;
  bool transparent;  // a tRNS colour (grey and RGB)
  const char* form;
};

// Every colour type and bit depth but palette: all convert to blue, green,
// red, alpha and tRNS composited onto the background.
TEST(PngSource, EveryColourTypeAndDepthGivesTheStoredPixels) {
  const PngCase cases[] = {
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false, "1-bit grey"},
      {"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false, "2-bit grey"},
      {"grey4", PNG_COLOR_TYPE_GRAY, 4, true, false, "4-bit grey, interlaced"},
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false, "8-bit grey"},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false, "16-bit grey"},
      {"grey2 tRNS", PNG_COLOR_TYPE_GRAY, 2, false, true, "2-bit grey, transparency"},
      {"grey16 tRNS", PNG_COLOR_TYPE_GRAY, 16, true, true, "16-bit grey, transparency, interlaced"},
      {"grey+alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, "8-bit grey+alpha"},
      {"grey+alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false, "16-bit grey+alpha, interlaced"},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, "8-bit RGB"},
      {"rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, "8-bit RGB, interlaced"},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, "16-bit RGB"},
      {"rgb8 tRNS", PNG_COLOR_TYPE_RGB, 8, false, true, "8-bit RGB, transparency"},
      {"rgb16 tRNS", PNG_COLOR_TYPE_RGB, 16, false, true, "16-bit RGB, transparency"},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, "8-bit RGBA"},
      {"rgba8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, "8-bit RGBA, interlaced"},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, "16-bit RGBA"},
  };
  constexpr uint32_t kBackground = 0x3366CC;
  const uint8_t bg[3] = {0xCC, 0x66, 0x33};  // blue, green, red
  TempFolder dir;
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 11 x 9: Adam7 passes that end in partial blocks, several 3-row bands.
    PngRecipe r{.width = 11,
                .height = 9,
                .colourType = c.colourType,
                .depth = c.depth,
                .interlaced = c.interlaced};
    const int channels = testing::PngChannels(c.colourType);
    const bool colour = c.colourType & PNG_COLOR_MASK_COLOR;
    const bool alpha = c.colourType & PNG_COLOR_MASK_ALPHA;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        for (int ch = 0; ch < channels; ++ch) r.samples.push_back(Sample(x, y, ch, c.depth));
    // The colour of pixel (3, 2) is the transparent one, wherever else it is.
    const size_t marked = (2 * r.width + 3) * channels;
    if (c.transparent) {
      r.transparent = {r.samples[marked], r.samples[marked + (colour ? 1 : 0)],
                       r.samples[marked + (colour ? 2 : 0)]};
    }
    const std::string path = dir / (std::string(c.name) + ".png");
    testing::WriteFile(path, MakePng(r));

    std::vector<uint8_t> want;
    for (size_t p = 0; p < r.samples.size(); p += channels) {
      const uint16_t* s = &r.samples[p];
      const uint8_t rgb[3] = {To8(s[0], c.depth), To8(s[colour ? 1 : 0], c.depth),
                              To8(s[colour ? 2 : 0], c.depth)};
      uint8_t a = alpha ? To8(s[channels - 1], c.depth) : 255;
      if (c.transparent && std::equal(s, s + channels, &r.samples[marked])) a = 0;
      for (int k = 0; k < 3; ++k) want.push_back(Composite(rgb[2 - k], a, bg[k]));
    }
    const auto source = OpenRaster(path, {.background = kBackground});
    const RasterInfo& info = source->info();
    EXPECT_EQ(info.format, "PNG");
    EXPECT_EQ(info.form, c.form);
    EXPECT_EQ(info.colorMode, ColorMode::kRgb24);
    EXPECT_EQ(info.reading.rfind(c.interlaced ? "the whole image at once" : "a row at a time", 0),
              0u)
        << info.reading;
    ASSERT_EQ(info.width, r.width);
    ASSERT_EQ(info.height, r.height);
    EXPECT_EQ(ReadAllRows(*source), want);
  }
}

// Palette images stay palette images: one index a byte, the entries the
// file holds, tRNS alpha composited into the entries.
TEST(PngSource, PaletteImagesGiveIndicesAndTheirPalette) {
  const struct {
    int depth;
    int entries;
    bool interlaced;
    std::vector<uint8_t> alpha;
    int indices;  // pixels use 0 .. indices - 1; past the entries is black
    const char* form;
  } cases[] = {
      {1, 2, false, {}, 2, "1-bit palette"},
      {2, 3, true, {}, 3, "2-bit palette, interlaced"},
      {4, 11, false, {0, 128, 255, 7}, 11, "4-bit palette, transparency"},
      {4, 11, false, {}, 16, "4-bit palette"},
      {8, 200, false, {}, 256, "8-bit palette"},
      {8, 256, true, {255, 0}, 256, "8-bit palette, transparency, interlaced"},
  };
  constexpr uint32_t kBackground = 0x102030;
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    PngRecipe r{.width = 13,
                .height = 7,
                .colourType = PNG_COLOR_TYPE_PALETTE,
                .depth = c.depth,
                .interlaced = c.interlaced,
                .paletteAlpha = c.alpha};
    for (int i = 0; i < c.entries; ++i) {
      r.palette.push_back({static_cast<uint8_t>(i * 23), static_cast<uint8_t>(255 - i * 7),
                           static_cast<uint8_t>(i * 51)});
    }
    std::vector<uint8_t> want;
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        want.push_back(static_cast<uint8_t>((x * 7 + y * 3) % c.indices));
        r.samples.push_back(want.back());
      }
    }
    const std::string path = dir / "p.png";
    testing::WriteFile(path, MakePng(r));
    const auto source = OpenPng(path, {.background = kBackground});
    const RasterInfo& info = source->info();
    EXPECT_EQ(info.form, c.form);
    ASSERT_EQ(info.colorMode, ColorMode::kPalette8);
    EXPECT_EQ(info.paletteSize, c.entries);
    Palette expected;
    for (int i = 0; i < c.entries; ++i) {
      const uint8_t a = i < static_cast<int>(c.alpha.size()) ? c.alpha[i] : 255;
      expected.SetEntry(i, Composite(r.palette[i][0], a, 0x10), Composite(r.palette[i][1], a, 0x20),
                        Composite(r.palette[i][2], a, 0x30));
    }
    EXPECT_EQ(info.palette.colorsBgrx, expected.colorsBgrx);
    EXPECT_EQ(info.palette.colorsRgbx, expected.colorsRgbx);
    EXPECT_EQ(ReadAllRows(*source, 2), want);
  }
}

// The background colour is what transparent pixels become; half-transparent
// ones are mixed with it.
TEST(PngSource, BackgroundOptionChangesCompositedPixels) {
  // One row: opaque red, transparent green, half-transparent blue.
  const PngRecipe r{.width = 3,
                    .height = 1,
                    .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                    .samples = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128}};
  TempFolder dir;
  testing::WriteFile(dir / "a.png", MakePng(r));
  const struct {
    uint32_t background;
    std::vector<uint8_t> bgr;
  } cases[] = {
      {0xFFFFFF, {0, 0, 255, 255, 255, 255, 255, 127, 127}},
      {0x000000, {0, 0, 255, 0, 0, 0, 128, 0, 0}},
      {0x204060, {0, 0, 255, 0x60, 0x40, 0x20, 0xB0, 0x20, 0x10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background);
    const auto source = OpenPng(dir / "a.png", {.background = c.background});
    EXPECT_EQ(ReadAllRows(*source), c.bgr);
  }
}

// A noisy RGB image whose compressed rows fill several IDAT chunks.
std::vector<uint8_t> NoisyPng(bool interlaced) {
  PngRecipe r{
      .width = 64, .height = 64, .colourType = PNG_COLOR_TYPE_RGB, .interlaced = interlaced};
  uint32_t seed = 12345;
  for (int i = 0; i < 64 * 64 * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    r.samples.push_back(static_cast<uint16_t>(seed >> 24));
  }
  return MakePng(r);
}

// Damage anywhere, even after the last row's data, is an Error naming the
// file and what libpng found; no row is made up.
TEST(PngSource, DamagedFilesAreRefused) {
  const std::vector<uint8_t> whole = NoisyPng(false);
  ASSERT_GT(whole.size(), 12000u);
  const size_t iend = whole.size() - 12;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"cut in the last rows' data", {whole.begin(), whole.begin() + iend - 40}, "truncated"},
      {"cut in the last chunk's CRC", {whole.begin(), whole.begin() + iend - 2}, "truncated"},
      {"no IEND", {whole.begin(), whole.begin() + iend}, "truncated"},
      {"interlaced, cut short",
       [] {
         auto b = NoisyPng(true);
         b.resize(b.size() - 300);
         return b;
       }(),
       "truncated"},
      {"IDAT CRC wrong",
       [&] {
         auto b = whole;
         b[iend - 1] ^= 1;
         return b;
       }(),
       "CRC error"},
      {"deflate data damaged",
       [&] {
         auto b = whole;
         b[iend - 200] ^= 0x55;
         return b;
       }(),
       ""},
      {"header only", {whole.begin(), whole.begin() + 33}, "truncated"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "d.png";
    testing::WriteFile(path, c.bytes);
    try {
      const auto source = OpenPng(path);
      ReadAllRows(*source, 16);
      ADD_FAILURE() << "read without an error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(path + ": PNG: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
}

// `png` with its header's size set to width x height (and its CRC fixed).
std::vector<uint8_t> Resized(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// A header that declares more pixels than deflate could make from the file
// is refused before anything is allocated for them; an interlaced image the
// file could hold but the available memory cannot is refused when opened,
// with what it needs.
TEST(PngSource, ImagesLargerThanTheFileOrTheMemoryAreRefused) {
  TempFolder dir;
  const std::vector<uint8_t> big =
      Resized(MakePng({.width = 1, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .samples = {9}}),
              100000, 100000);
  testing::WriteFile(dir / "big.png", big);
  try {
    OpenPng(dir / "big.png");
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              dir / "big.png" + ": corrupt: 100000 x 100000 pixels cannot come from a file of " +
                  std::to_string(big.size()) + " bytes");
  }

  // 1-bit grey, 3 bytes a pixel once read: more than the machine has, in a
  // file long enough (junk after the end) for deflate to have made it.
  const uint32_t width = 100000;
  const uint32_t height = static_cast<uint32_t>(PhysicalMemoryBytes() / (3 * uint64_t{width}) + 1);
  std::vector<uint8_t> deep = Resized(MakePng({.width = 1,
                                               .height = 1,
                                               .colourType = PNG_COLOR_TYPE_GRAY,
                                               .depth = 1,
                                               .interlaced = true,
                                               .samples = {1}}),
                                      width, height);
  deep.resize(uint64_t{width} * height / 8000);
  testing::WriteFile(dir / "deep.png", deep);
  try {
    OpenPng(dir / "deep.png", {.maxPixels = 0});  // a machine of much memory: many pixels
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    // What is available changes from moment to moment: its figure is not
    // compared.
    const std::string message = e.what();
    const std::string need_text =
        dir / "deep.png" + ": an interlaced 100000 x " + std::to_string(height) + " PNG needs " +
        MemoryText(uint64_t{width} * height * 3) + " to hold the whole image, and ";
    EXPECT_EQ(message.rfind(need_text, 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(" is available")) << message;
  }
}

// Through the builder: a PNG cut in its last rows converts to nothing, and
// the folder keeps what it had.
TEST(PngSource, TruncatedFileLeavesTheOutputFolderUntouched) {
  TempFolder dir;
  std::vector<uint8_t> bytes = NoisyPng(false);
  bytes.resize(bytes.size() - 60);
  testing::WriteFile(dir / "cut.png", bytes);
  std::filesystem::create_directories(dir.path() / "out");
  testing::WriteFile(dir / "out/keep.txt", {'k'});
  const auto before = testing::Snapshot(dir.path() / "out");
  EXPECT_NE(testing::ConversionError(dir / "cut.png", dir / "out", 16), "");
  EXPECT_EQ(testing::Snapshot(dir.path() / "out"), before);
}

}  // namespace
}  // namespace bmp2pyr
