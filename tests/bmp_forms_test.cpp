// Every BMP form that is read, written by the tests from the pixels they
// mean and read back whole; the forms that are refused, each by its name.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "raster/bmp_source.h"
#include "raster/pixel_math.h"
#include "tests/bmp_fixture.h"
#include "tests/bmp_forms_fixture.h"
#include "tests/pyramid_fixture.h"
#include "tests/raster_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr {
namespace {

using testing::BmpForm;
using testing::FormPaletteRgb;
using testing::MakeBmpForm;
using testing::ReadAllRows;
using testing::TempFolder;

// Writes the bytes to disk and opens them through the same OpenBmp call for every test, so the
// error texts carry a real path. The default background is white. Callers that keep the source
// declare the TempFolder before it, so the source is destroyed before the folder object.
std::unique_ptr<RowSource> Open(const TempFolder& dir, const std::vector<uint8_t>& bytes,
                                uint32_t background = 0xFFFFFF) {
  testing::WriteFile(dir / "f.bmp", bytes);
  RasterOptions options;
  options.background = background;
  return OpenBmp(dir / "f.bmp", options);
}

// A field of `bits` bits as 8 bits, nearest, full scale to full scale.
uint8_t Scale(uint32_t value, int bits) {
  if (bits == 0) return 0;
  const uint64_t max = (uint64_t{1} << bits) - 1;
  return static_cast<uint8_t>((value * uint64_t{255} + max / 2) / max);
}

// A repeatable hash of position and channel, so that a swapped row, column or channel is likely to
// show up as a wrong value. Unsigned arithmetic wraps by definition, so the values are the same on
// each run and platform.
uint32_t Mix(int32_t x, int32_t y, int c) {
  uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(c + 1) * 2246822519u;
  // Folds high bits into low ones before the last multiplication. The callers keep the low bits of
  // the result, and in a product those depend on nothing but the low bits of the factors.
  h ^= h >> 13;
  return h * 3266489917u;
}

TEST(BmpForms, PaletteFormsDeliverTheirIndices) {
  // colorsUsed is the count the header states and written is what the file really holds. A count
  // of 0 stands for the full 2^bits entries, so 4 bits with 0 expects 16. Two cases state more
  // entries than the depth can address, and there expected is capped at 16 and 256.
  const struct {
    const char* name;
    uint32_t headerSize;
    int bits;
    bool topDown;
    int32_t width;
    uint32_t colorsUsed;
    int written;   // palette entries in the file
    int expected;  // entries read
  } cases[] = {
      {"1-bit, bottom-up", 40, 1, false, 13, 0, 2, 2},
      {"1-bit, OS/2 1.x, two bytes and a bit a row", 12, 1, false, 17, 0, 2, 2},
      {"2-bit, V5, top-down, 3 of 4 entries", 124, 2, true, 7, 3, 3, 3},
      {"4-bit, top-down, 12 of 16 entries", 40, 4, true, 5, 12, 12, 12},
      {"4-bit, 20 entries: 4 past the depth ignored", 40, 4, false, 9, 20, 20, 16},
      {"4-bit, OS/2 2.x 24-byte header", 24, 4, false, 9, 0, 16, 16},
      {"4-bit, OS/2 1.x", 12, 4, false, 3, 0, 16, 16},
      {"8-bit, OS/2 1.x", 12, 8, false, 6, 0, 256, 256},
      {"8-bit, OS/2 2.x 64-byte header, top-down", 64, 8, true, 6, 0, 256, 256},
      {"8-bit, 300 entries: 256 read", 40, 8, false, 6, 300, 300, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpForm form{.width = c.width,
                 .height = 3,
                 .bits = c.bits,
                 .headerSize = c.headerSize,
                 .topDown = c.topDown,
                 .colorsUsed = c.colorsUsed,
                 .paletteEntries = c.written};
    // One byte per pixel at every depth, top row first. form.pixels is filled in the same order
    // whatever topDown says, so packing the bits and ordering the stored rows is left to
    // MakeBmpForm.
    std::vector<uint8_t> expected;
    for (int32_t y = 0; y < form.height; ++y) {
      for (int32_t x = 0; x < form.width; ++x) {
        // The index ranges over the whole depth, not over the palette. With 3 of 4 entries at 2
        // bits, index 3 can occur and must be delivered unchanged as 3, while its palette slot
        // reads as black.
        expected.push_back(static_cast<uint8_t>(Mix(x, y, 0) % (1u << c.bits)));
        form.pixels.push_back(expected.back());
      }
    }
    TempFolder dir;
    const auto source = Open(dir, MakeBmpForm(form));
    const RasterInfo& info = source->info();
    EXPECT_EQ(info.colorMode, ColorMode::kPalette8);
    EXPECT_EQ(info.paletteSize, c.expected);
    EXPECT_NE(info.form.find(std::to_string(c.bits) + "-bit palette"), std::string::npos)
        << info.form;
    for (int i = 0; i < 256; ++i) {
      // Entries past the palette are black: so are the pixels that use them.
      EXPECT_EQ(info.palette.colorsBgrx[i], i < c.expected ? FormPaletteRgb(i) : 0u) << i;
    }
    // Reading 2 rows at a time from an image of 3 makes the last band a short one, and a band then
    // has to start in the middle of the image.
    EXPECT_EQ(ReadAllRows(*source, 2), expected);
  }
}

TEST(BmpForms, ColourFormsDeliverBlueGreenRed) {
  // The 8-8-8 layout with red in bits 16 to 23, which puts the bytes in the file in the order
  // blue, green, red. The fourth mask is 0: no alpha.
  constexpr uint32_t kStd[4] = {0xFF0000, 0xFF00, 0xFF, 0};
  // masks describes what the pixels mean and is also what the test packs with, even for forms
  // whose file stores no masks, such as 5-5-5 without compression. In each row the junk bits lie
  // outside the masks, so a reader that lets them through gives a wrong colour.
  const struct {
    const char* name;
    uint32_t headerSize;
    int bits;
    uint32_t compression;
    bool topDown;
    uint32_t masks[4];         // what the pixels mean: red, green, blue, alpha
    uint32_t junk;             // bits no mask covers, given values that must not show
    uint32_t background;       // alpha is composited onto it
    uint32_t headerAlpha = 0;  // an alpha mask in the header that BI_RGB ignores
  } cases[] = {
      {"24-bit, OS/2 1.x", 12, 24, 0, false, {kStd[0], kStd[1], kStd[2], 0}, 0, 0xFFFFFF},
      {"24-bit, OS/2 2.x 16-byte header, top-down",
       16,
       24,
       0,
       true,
       {kStd[0], kStd[1], kStd[2], 0},
       0,
       0xFFFFFF},
      {"16-bit 5-5-5, top-down", 40, 16, 0, true, {0x7C00, 0x3E0, 0x1F, 0}, 0x8000, 0xFFFFFF},
      {"16-bit 5-6-5, masks after the header",
       40,
       16,
       3,
       false,
       {0xF800, 0x7E0, 0x1F, 0},
       0,
       0xFFFFFF},
      {"16-bit 4-4-4-4 alpha, masks after the header",
       40,
       16,
       6,
       false,
       {0xF00, 0xF0, 0xF, 0xF000},
       0,
       0x336699},
      {"16-bit 3-6-7, V3 header", 56, 16, 3, true, {0x7, 0x1F8, 0xFE00, 0}, 0, 0xFFFFFF},
      {"32-bit, fourth byte unused",
       40,
       32,
       0,
       false,
       {kStd[0], kStd[1], kStd[2], 0},
       0xFF000000,
       0xFFFFFF},
      {"32-bit, OS/2 2.x 64-byte header, top-down",
       64,
       32,
       0,
       true,
       {kStd[0], kStd[1], kStd[2], 0},
       0xFF000000,
       0xFFFFFF},
      {"32-bit, V5 alpha mask that BI_RGB ignores",
       124,
       32,
       0,
       false,
       {kStd[0], kStd[1], kStd[2], 0},
       0xFF000000,
       0x336699,
       0xFF000000},
      {"32-bit 8-8-8, V4, zero alpha mask",
       108,
       32,
       3,
       false,
       {kStd[0], kStd[1], kStd[2], 0},
       0xFF000000,
       0x336699},
      {"32-bit 8-8-8-8 alpha, V5, top-down",
       124,
       32,
       3,
       true,
       {kStd[0], kStd[1], kStd[2], 0xFF000000},
       0,
       0x336699},
      {"32-bit 8-8-8-8 ALPHABITFIELDS, masks after the header",
       40,
       32,
       6,
       false,
       {kStd[0], kStd[1], kStd[2], 0xFF000000},
       0,
       0x102030},
      {"32-bit 10-10-10-2, V3",
       56,
       32,
       3,
       false,
       {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
       0,
       0xFFFFFF},
      {"32-bit 20-4-8: a field wider than 16 bits, V4",
       108,
       32,
       3,
       false,
       {0xFFFFF000, 0xF00, 0xFF, 0},
       0,
       0xFFFFFF},
      {"32-bit R and B swapped, V2",
       52,
       32,
       3,
       true,
       {0xFF, 0xFF00, 0xFF0000, 0},
       0xFF000000,
       0xFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // headerAlpha joins the masks given to the header but not c.masks, so the expected pixels stay
    // opaque in the case where BI_RGB must ignore the header's alpha mask.
    BmpForm form{.width = 7,
                 .height = 4,
                 .bits = c.bits,
                 .headerSize = c.headerSize,
                 .compression = c.compression,
                 .topDown = c.topDown,
                 .masks = {c.masks[0], c.masks[1], c.masks[2], c.masks[3] | c.headerAlpha}};
    // Split into blue, green, red: 0x336699 becomes 0x99, 0x66, 0x33. This is the order of the
    // delivered bytes and the reverse of the order of the masks.
    const uint8_t background[3] = {uint8_t(c.background), uint8_t(c.background >> 8),
                                   uint8_t(c.background >> 16)};
    std::vector<uint8_t> expected;
    for (int32_t y = 0; y < form.height; ++y) {
      for (int32_t x = 0; x < form.width; ++x) {
        uint32_t values[4];
        uint8_t scaled[4];
        for (int ch = 0; ch < 4; ++ch) {
          // Counting the set bits gives the field's width because every mask in the table is a
          // single run of bits. An absent alpha mask has width 0, which makes its value and its
          // scaled value 0.
          const int bits = std::popcount(c.masks[ch]);
          // Shifting a 32-bit 1 by 32 places is undefined, so a field that fills the whole pixel
          // takes its maximum from ~0u.
          const uint32_t most = bits == 32 ? ~0u : (1u << bits) - 1;
          // The first pixel full scale, the second zero, the rest mixed.
          values[ch] = (x + y == 0) ? most : (y == 0 && x == 1) ? 0 : Mix(x, y, ch) & most;
          scaled[ch] = Scale(values[ch], bits);
        }
        // The junk is drawn with channel 9, apart from channels 0 to 3, so it does not repeat a
        // field's value. In the 5-5-5 case it sets or clears bit 15 from pixel to pixel, and the
        // expected colours must not change with it.
        form.pixels.push_back(testing::PackMasks(c.masks, values) | (Mix(x, y, 9) & c.junk));
        for (int ch = 2; ch >= 0; --ch) {  // blue, green, red
          // Compositing applies when the form really has an alpha mask. The opaque cases with
          // background 0x336699 would show a tint if their fourth byte were taken for alpha. For
          // blue, ch is 2 and background[2 - ch] is element 0.
          expected.push_back(c.masks[3] != 0 ? Composite(scaled[ch], scaled[3], background[2 - ch])
                                             : scaled[ch]);
        }
      }
    }
    TempFolder dir;
    const auto source = Open(dir, MakeBmpForm(form), c.background);
    EXPECT_EQ(source->info().colorMode, ColorMode::kRgb24);
    EXPECT_EQ(source->info().format, "BMP");
    EXPECT_NE(source->info().form.find(std::to_string(c.bits) + "-bit"), std::string::npos);
    EXPECT_EQ(ReadAllRows(*source, 3), expected);
  }
}

// RLE rows as the tests mean them, top row first: a hex digit is that
// palette index, 'k' black (an index past the palette), '.' a pixel the data
// never writes, which shows the background.
void ExpectRleRows(RowSource& source, const std::vector<std::string>& rows, uint32_t background,
                   int palette_entries) {
  // The size is checked before the pixels, because the indexing below takes its row length from
  // the expected strings and would run past the buffer if the image were smaller.
  const RasterInfo& info = source.info();
  ASSERT_EQ(info.width, int32_t(rows[0].size()));
  ASSERT_EQ(info.height, int32_t(rows.size()));
  const std::vector<uint8_t> pixels = ReadAllRows(source, 2);
  const int bpp = info.bytesPerPixel();
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
      const char want = rows[y][x];
      // Rows lie one after another without padding, so pixel x of row y starts at (y * width + x)
      // * bpp.
      const uint8_t* p = &pixels[(y * rows[y].size() + x) * size_t(bpp)];
      // Both branches end in 0xRRGGBB: colour pixels are put together from their blue, green, red
      // bytes, and palette colours lose their fourth byte so that it cannot upset the comparison.
      const uint32_t got = bpp == 3 ? (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]
                                    : info.palette.colorsBgrx[*p] & 0xFFFFFF;
      if (want == '.') {
        EXPECT_EQ(got, background);
      } else if (want == 'k') {
        EXPECT_EQ(got, 0u);
      } else {
        // Reads the character as a hex digit. 'k' and '.' are handled above, and stoi would throw
        // on either of them.
        const int index = std::stoi(std::string(1, want), nullptr, 16);
        ASSERT_LT(index, palette_entries);
        EXPECT_EQ(got, FormPaletteRgb(index));
        // Equal colours would not reveal an index that had been moved to another entry, so in
        // palette mode the stored index itself must come through unchanged.
        if (bpp == 1) {
          EXPECT_EQ(*p, index);
        }
      }
    }
  }
}

TEST(BmpRle, RunsAbsoluteDeltasEndsOfLineAndEarlyEnds) {
  // Stored rows from the first in the file (the bottom one, bottom-up).
  const std::vector<uint8_t> four_rows = {
      0x03, 0x01, 0x00, 0x03, 0x02,
      0x03, 0x04, 0x00, 0x00, 0x00,  // run, odd absolute (padded), EOL
      0x00, 0x02, 0x02, 0x01,        // delta: the next row, x 2
      0x02, 0x05, 0x00, 0x00,        // run, EOL
      0x08, 0x03, 0x00, 0x01};       // a run past the row's end, EOB
  // In RLE4 a run alternates the two nibbles of its byte: 05 12 gives 1 2 1 2 1, and 03 A0 gives A
  // 0 A, of which two pixels fit in the row. A is index 10, past the 6 entries, so it shows as
  // 'k'. With 256 entries no index is free for a new background, so that case expects 24-bit
  // output. The last two cases hold no end-of-bitmap code and must still open and read cleanly.
  const struct {
    const char* name;
    int bits;
    bool topDown;
    int entries;
    uint32_t background;
    std::vector<uint8_t> rle;
    std::vector<std::string> rows;
    ColorMode mode;
  } cases[] = {
      {"RLE8 bottom-up",
       8,
       false,
       6,
       0xFFFFFF,
       four_rows,
       {"333333", "..55..", "......", "111234"},
       ColorMode::kPalette8},
      {"RLE8 top-down",
       8,
       true,
       6,
       0xFFFFFF,
       four_rows,
       {"111234", "......", "..55..", "333333"},
       ColorMode::kPalette8},
      {"RLE8, an index past the palette, a delta in the row, an early end",
       8,
       false,
       6,
       0x123456,
       {0x01, 0x09, 0x00, 0x02, 0x03, 0x00, 0x02, 0x02, 0x00, 0x00,  // k, delta 3 right, run
        0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01},             // even absolute, EOB
       {"......", "1234..", "k...22"},
       ColorMode::kPalette8},
      {"RLE4 bottom-up",
       4,
       false,
       6,
       0xFFFFFF,
       {0x05, 0x12, 0x00, 0x00,                          // two colours in turn
        0x00, 0x03, 0x34, 0x50, 0x04, 0x01, 0x00, 0x00,  // absolute 3, run 0 1 0 1
        0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x03, 0xA0,
        0x00, 0x01},  // absolute 5 (padded), clipped run
       {"12345k0", "3450101", "12121.."},
       ColorMode::kPalette8},
      {"RLE4 top-down, the background an entry",
       4,
       true,
       6,
       FormPaletteRgb(2),
       {0x02, 0x34, 0x00, 0x02, 0x01, 0x01, 0x01, 0x50, 0x00, 0x01},
       {"34..", "...5"},
       ColorMode::kPalette8},
      {"RLE8, 256 entries none the background: colour",
       8,
       false,
       256,
       0xFFFFFF,
       {0x02, 0x07, 0x00, 0x00, 0x00, 0x01},
       {"...", "77."},
       ColorMode::kRgb24},
      {"RLE8, data ending with the last row complete",
       8,
       true,
       6,
       0xFFFFFF,
       {0x02, 0x01, 0x00, 0x00, 0x02, 0x03},
       {"11", "33"},
       ColorMode::kPalette8},
      {"RLE8, a delta past the last row ends it",
       8,
       false,
       6,
       0xFFFFFF,
       {0x02, 0x01, 0x00, 0x02, 0x00, 0x05},
       {"..", "11"},
       ColorMode::kPalette8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Width and height come from the expected rows, so a case cannot disagree with itself.
    // Compression 1 is RLE8 and 2 is RLE4.
    const BmpForm form{.width = int32_t(c.rows[0].size()),
                       .height = int32_t(c.rows.size()),
                       .bits = c.bits,
                       .compression = c.bits == 8 ? 1u : 2u,
                       .topDown = c.topDown,
                       .colorsUsed = uint32_t(c.entries),
                       .paletteEntries = c.entries,
                       .rle = c.rle};
    TempFolder dir;
    const auto source = Open(dir, MakeBmpForm(form), c.background);
    EXPECT_EQ(source->info().colorMode, c.mode);
    EXPECT_NE(source->info().form.find(c.bits == 8 ? "RLE8" : "RLE4"), std::string::npos);
    if (c.mode == ColorMode::kPalette8) {
      // The background takes an entry of its own unless the palette has it.
      EXPECT_EQ(source->info().paletteSize,
                c.entries + (c.background == FormPaletteRgb(2) ? 0 : 1));
    }
    // The same stored bytes serve bottom-up and top-down cases; the expected rows alone are turned
    // over.
    ExpectRleRows(*source, c.rows, c.background, c.entries);
  }
}

TEST(BmpRle, TallBottomUpImageThroughACoarseIndex) {
  // More rows than the index keeps one entry each for: bands start between
  // entries, and some rows are skipped by deltas.
  const int32_t height = 262150;
  std::vector<uint8_t> rle;
  std::vector<std::string> stored;
  // r counts stored rows from the first in the file, the bottom one, and each pass adds its own 1
  // or 3 rows to it. rle and stored must grow together, or the comparison below would be shifted.
  for (int32_t r = 0; r < height;) {
    // At r = 999 the delta leaves rows 999 and 1000 blank and lands on row 1001 at x 1, where a
    // run of two 4s gives ".44"; the loop goes on at 1002. The test on r + 2 keeps the landing row
    // inside the image.
    if (r % 1000 == 999 && r + 2 < height) {
      rle.insert(rle.end(), {0x00, 0x02, 0x01, 0x02});  // to x 1 two rows on
      stored.push_back("...");
      stored.push_back("...");
      rle.insert(rle.end(), {0x02, uint8_t(r % 5), 0x00, 0x00});
      stored.push_back(std::string(3, char('0' + r % 5)));
      stored.back()[0] = '.';
      r += 3;
      continue;
    }
    // A full row and its end of line. The last row is written here too, so the codes end on a
    // complete row without an end-of-bitmap code.
    rle.insert(rle.end(), {0x03, uint8_t(r % 5), 0x00, 0x00});
    stored.push_back(std::string(3, char('0' + r % 5)));
    ++r;
  }
  const BmpForm form{.width = 3,
                     .height = height,
                     .bits = 8,
                     .compression = 1,
                     .colorsUsed = 6,
                     .paletteEntries = 6,
                     .rle = rle};
  TempFolder dir;
  const auto source = Open(dir, MakeBmpForm(form));
  EXPECT_NE(source->info().reading.find("index"), std::string::npos);
  // 997 does not divide the height: 262 full bands leave a last one of 936 rows. Band starts thus
  // drift against any round spacing of index entries.
  const std::vector<uint8_t> pixels = ReadAllRows(*source, 997);
  const uint8_t fill = 6;  // the background's entry, after the file's six
  ASSERT_EQ(source->info().palette.colorsBgrx[fill] & 0xFFFFFF, 0xFFFFFFu);
  for (int32_t y = 0; y < height; ++y) {
    // stored begins with the bottom row and the delivered rows with the top one, so output row 0
    // is compared with stored row 262149.
    const std::string& want = stored[size_t(height - 1 - y)];
    for (int x = 0; x < 3; ++x) {
      const uint8_t expected = want[x] == '.' ? fill : uint8_t(want[x] - '0');
      // FAIL leaves the test at the first wrong pixel. An EXPECT for each of the 786450 pixels
      // could bury the cause under repeated failures.
      if (pixels[size_t(y) * 3 + size_t(x)] != expected) {
        FAIL() << "row " << y << " pixel " << x << ": " << int(pixels[size_t(y) * 3 + size_t(x)]);
      }
    }
  }
}

TEST(BmpRle, TruncatedDataIsAnErrorOfTheRowsItReaches) {
  // Each row is 4 pixels wide. The half-written row is the last in the file, which in a bottom-up
  // image is the top one, so the very first read has to reach it. Top-down, the complete rows
  // before it can still be delivered. The absolute code promises 4 pixels and has 2, and the delta
  // lacks its second byte.
  const struct {
    const char* name;
    bool topDown;
    int32_t height;
    std::vector<uint8_t> rle;
    int32_t goodRows;  // rows read before the error
  } cases[] = {
      {"bottom-up: found by the first read", false, 2, {0x04, 0x01, 0x00, 0x00, 0x02, 0x02}, 0},
      {"top-down: found at the last row",
       true,
       3,
       {0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x02, 0x03},
       2},
      {"inside an absolute code", true, 2, {0x00, 0x04, 0x01, 0x02}, 0},
      {"inside a delta", true, 2, {0x00, 0x02, 0x01}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BmpForm form{.width = 4,
                       .height = c.height,
                       .bits = 8,
                       .compression = 1,
                       .topDown = c.topDown,
                       .colorsUsed = 4,
                       .paletteEntries = 4,
                       .rle = c.rle};
    TempFolder dir;
    // Opening happens outside the try block: the cut must be reported by the reads, and an error
    // thrown here would fail the test.
    const auto source = Open(dir, MakeBmpForm(form));
    PixelBand band;
    // The complete rows must read without error, so this call too stands outside the try block.
    // The three-row case reads 2 rows here and 1 below.
    if (c.goodRows > 0) source->ReadRows(c.goodRows, band);
    try {
      source->ReadRows(c.height - c.goodRows, band);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("f.bmp: truncated: the RLE data ends"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(BmpRle, TruncatedAtTheLastRowLeavesNoOutput) {
  std::vector<uint8_t> rle;
  // 63 complete rows of 64 pixels, each a single run. Stored top-down, they come before the cut,
  // so the error can turn up late in the conversion, with most of the image already good.
  for (int r = 0; r < 63; ++r) rle.insert(rle.end(), {64, uint8_t(r % 4), 0x00, 0x00});
  rle.insert(rle.end(), {0x20, 0x01});  // the last row, half written, and no end
  const BmpForm form{.width = 64,
                     .height = 64,
                     .bits = 8,
                     .compression = 1,
                     .topDown = true,
                     .colorsUsed = 4,
                     .paletteEntries = 4,
                     .rle = rle};
  TempFolder dir;
  testing::WriteFile(dir / "t.bmp", MakeBmpForm(form));
  const std::string error = testing::ConversionError(dir / "t.bmp", dir / "out", 16);
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
  // The failed conversion must leave nothing under the output name, not even the part made from
  // the 63 good rows.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(BmpForms, RefusedFormsAreNamed) {
  // Eight zero pixels fill the 4 x 2 image. Their values do not matter, since each of these files
  // is to be refused for its header.
  auto form = [](int bits, uint32_t compression, uint32_t header = 40) {
    BmpForm f{
        .width = 4, .height = 2, .bits = bits, .headerSize = header, .compression = compression};
    f.pixels.assign(8, 0);
    return MakeBmpForm(f);
  };
  // Takes the bytes by value and returns the changed copy, low byte first as BMP stores numbers.
  // It does not check the size, so at + 4 must lie within the file.
  auto patch32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  // 0xF0F000 sets bits 12 to 15 and 20 to 23, with a gap between them, so it has no single shift
  // and width.
  BmpForm odd_mask{
      .width = 4, .height = 2, .bits = 32, .compression = 3, .masks = {0xF0F000, 0xFF00, 0xFF, 0}};
  odd_mask.pixels.assign(8, 0);
  // 0x1F0000 covers bits 16 to 20, which a 16-bit pixel does not have.
  BmpForm wide_mask{
      .width = 4, .height = 2, .bits = 16, .compression = 3, .masks = {0x1F0000, 0x7E0, 0x1F, 0}};
  wide_mask.pixels.assign(8, 0);
  // A 12-byte header has no field for a colour count, so 1 bit a pixel implies 2 entries. None are
  // written, and the pixel data starts where they should be.
  BmpForm no_palette{.width = 4, .height = 2, .bits = 1, .headerSize = 12};
  no_palette.pixels.assign(8, 0);
  BmpForm one_bit{.width = 4, .height = 2, .bits = 1, .paletteEntries = 2};
  one_bit.pixels.assign(8, 0);
  // Claims 10^10 pixels from two bytes of codes, and must be refused on opening, before a row is
  // asked for. Patched with a data offset of 5000, the same file must instead report that its data
  // would start past the end.
  const BmpForm huge_rle{.width = 100000,
                         .height = 100000,
                         .bits = 8,
                         .compression = 1,
                         .colorsUsed = 2,
                         .paletteEntries = 2,
                         .rle = {0x00, 0x01}};
  // The headers end at byte 54 and three 4-byte masks follow, up to 66. Cutting at 60 leaves the
  // first mask whole and the second with two of its bytes.
  const auto masks_cut =
      MakeBmpForm({.width = 1, .height = 1, .bits = 16, .compression = 3, .pixels = {0}});
  // The same compression number names different things by header: 3 is BITFIELDS after 40 bytes
  // but Huffman 1D after 64, and 4 is JPEG or RLE24. The message is a part of the error text that
  // tells the refusals apart.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {"embedded JPEG", form(24, 4), "BI_JPEG"},
      {"embedded PNG", form(24, 5), "BI_PNG"},
      {"OS/2 Huffman 1D", form(1, 3, 64), "OS/2 Huffman 1D"},
      {"OS/2 RLE24", form(24, 4, 64), "OS/2 RLE24"},
      {"OS/2 with compression 6", form(32, 6, 64), "OS/2 BMP with compression 6"},
      {"64-bit", form(64, 0), "64-bit BMP"},
      {"an unknown compression", form(32, 11), "compression 11"},
      {"a depth no BMP has", form(3, 0), "bit depth 3"},
      {"RLE8 at 4 bits", form(4, 1), "RLE8 (compression 1) needs 8 bits"},
      {"RLE4 at 8 bits", form(8, 2), "RLE4 (compression 2) needs 4 bits"},
      {"BITFIELDS at 24 bits", form(24, 3), "BITFIELDS (compression 3) needs 16 or 32 bits"},
      {"ALPHABITFIELDS at 8 bits", form(8, 6),
       "ALPHABITFIELDS (compression 6) needs 16 or 32 bits"},
      {"a mask in two runs", MakeBmpForm(odd_mask), "mask 0xF0F000 (not one run of bits)"},
      {"a mask past 16 bits", MakeBmpForm(wide_mask), "mask 0x1F0000 lies outside a 16-bit pixel"},
      {"OS/2 1.x without room for a palette", MakeBmpForm(no_palette), "no room for a palette"},
      {"RLE claiming more pixels than its file can hold", MakeBmpForm(huge_rle),
       "100000 x 100000 pixels cannot come from a file of"},
      {"RLE data past the end", patch32(MakeBmpForm(huge_rle), 10, 5000),
       "truncated: the RLE data would start"},
      {"1-bit pixels cut short",
       [&] {
         // The complete file less its last byte, so that one missing byte of pixel data is enough
         // for a refusal.
         auto b = MakeBmpForm(one_bit);
         b.pop_back();
         return b;
       }(),
       "truncated"},
      {"masks cut short", {masks_cut.begin(), masks_cut.begin() + 60}, "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    try {
      Open(dir, c.file);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // rfind with position 0 can match at the very start or not at all, so this requires the
      // message to begin with the full path.
      EXPECT_EQ(std::string(e.what()).rfind(dir / "f.bmp: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
