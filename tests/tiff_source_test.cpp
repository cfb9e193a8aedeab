/*
 * Checks TIFF reading from file to pixels: recipes are written with libtiff, opened through
 * OpenRaster, and the rows read are compared with what ExpectedPixels works out from the same
 * recipe. Files a recipe cannot describe, such as truncated or damaged ones, are made by patching
 * the bytes of a written file with IfdEditor, and must end in an Error that names the file.
 * Decoding shared among threads is tested at two levels: one source with a gang of helpers, and
 * whole conversions run with several job counts, whose output or error must not depend on the
 * count.
 */
#include "raster/tiff_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/error.h"
#include "platform/work_gang.h"
#include "pyramid/build_pyramid.h"
#include "raster/open_raster.h"
#include "raster/tiff_form.h"
#include "tests/bmp_fixture.h"
#include "tests/pyramid_fixture.h"
#include "tests/raster_fixture.h"
#include "tests/test_host.h"
#include "tests/tiff_fixture.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::TiffRecipe;

// Goes both to the reader and to ExpectedPixels, which blends alpha over it as red 0x33, green
// 0x66 and blue 0xCC; a different value on either side would fail the alpha cases.
constexpr uint32_t kBackground =
    0x3366CC;  // unlike white and grey, so channels cannot be swapped unseen

// The page counts from 0, while the source's own description counts from 1: page 1 of a three-page
// file is told as "page 2 of 3".
std::unique_ptr<RowSource> Open(const std::string& path, int32_t page = 0) {
  RasterOptions options;
  options.page = page;
  options.background = kBackground;
  return OpenRaster(path, options);
}

// Largest difference between two equally long byte runs.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and not 254. Bytes past
  // the shorter run are ignored, which is why the caller checks the sizes first.
  int most = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// Reads every row as ReadAllRows does, with `helpers` threads waiting in a
// gang the source may hand pieces of its decoding to.
std::vector<uint8_t> ReadAllRowsShared(RowSource& source, int helpers) {
  // One more than the helpers, for the thread that does the reading.
  WorkGang gang(helpers + 1);
  std::atomic<bool> done{false};
  source.ShareDecoding(&gang);
  std::vector<std::thread> threads;
  for (int i = 0; i < helpers; ++i) {
    threads.emplace_back([&] { gang.HelpUntil([&] { return done.load(); }); });
  }
  std::vector<uint8_t> pixels;
  // An exception must not leave this function while the threads are joinable, since destroying a
  // joinable std::thread ends the process. It is kept here until the helpers are joined and the
  // gang is taken back from the source.
  std::exception_ptr error;
  try {
    pixels = testing::ReadAllRows(source, 4);
  } catch (...) {
    error = std::current_exception();
  }
  // Set before the wake-up: the other way round, a helper could wake, find the flag still false
  // and go back to waiting, and the join below would hang.
  done = true;
  gang.Wake();
  for (std::thread& t : threads) t.join();
  // The source belongs to the caller and outlives the gang, which is a local here, so it must not
  // keep the pointer.
  source.ShareDecoding(nullptr);
  if (error) std::rethrow_exception(error);
  return pixels;
}

// The entries of Cases() fill these members in order, so a case that checks `reading` must also
// spell out its tolerance, even when that is 0.
struct Case {
  const char* name;
  TiffRecipe recipe;
  int tolerance = 0;              // lossless: exact
  const char* reading = nullptr;  // how the source says it reads, when checked
};

// Works on its own copy, so `base` can serve for every case; whatever is not a parameter, such as
// size, strip height and smoothness, carries over from the recipe passed in.
TiffRecipe With(TiffRecipe r, uint16_t photometric, int bits, uint16_t compression,
                uint32_t tile = 0) {
  r.photometric = photometric;
  r.bits = bits;
  r.compression = compression;
  r.tile = tile;
  return r;
}

// The lambdas each take a recipe by value and return it changed, so they can wrap With(). The base
// image is 37 x 23: with strips of 5 rows it has four full strips and one of 3 rows, and with
// tiles of 16 it has 3 x 2 tiles, cut by both the right and the bottom edge.
std::vector<Case> Cases() {
  const TiffRecipe base;
  auto alpha = [](TiffRecipe r, uint16_t type, bool separate = false) {
    r.extra = 1;
    r.extraType = type;
    r.separate = separate;
    return r;
  };
  auto separate = [](TiffRecipe r) {
    r.separate = true;
    return r;
  };
  auto oriented = [](TiffRecipe r, uint16_t o) {
    r.orientation = o;
    return r;
  };
  // For the JPEG cases. Noise would lose far more than the tolerance, whereas this ramp peaks at
  // 36 * 3 + 22 * 2 + 2 * 20 = 192 in a 37 x 23 RGB image and so never wraps at 256. The strip
  // height changes too, because libtiff wants JPEG strips in whole blocks: 16 rows with its
  // default 2 x 2 chroma subsampling, which the base's 5 rows would break.
  auto smooth = [](TiffRecipe r) {
    r.smooth = true;
    r.rowsPerStrip = 16;
    return r;
  };
  TiffRecipe big = With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 16);
  big.big = true;
  // Two extra samples that are not alpha: the expected colours ignore them and the background
  // stays out of it.
  TiffRecipe unspecified = With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_DEFLATE);
  unspecified.extra = 2;
  unspecified.extraType = EXTRASAMPLE_UNSPECIFIED;
  // More rows per strip than the image has, so all 23 rows land in a single small strip.
  TiffRecipe one_strip = With(base, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW);
  one_strip.rowsPerStrip = 1000;
  TiffRecipe big_strip =
      With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE);  // 4.3 MB in one strip
  big_strip.width = 1100;
  big_strip.height = 1300;
  big_strip.rowsPerStrip = 1300;

  // The sizes in the reading texts follow from the recipes, rounded up to whole KiB: all 5 strips
  // hold 37 * 23 * 3 = 2553 bytes, told as 3 KiB; a row of three 16 x 16 RGB tiles holds 2304
  // bytes, also 3 KiB; a row of the big strip holds 1100 * 3 = 3300 bytes, told as 4 KiB. A change
  // to a recipe's size must be carried into its text.
  std::vector<Case> cases = {
      {"rgb8 strips none", With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE)},
      {"rgb8 strips LZW", With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), 0,
       "5 strips at a time (3 KiB)"},
      {"rgb8 one big strip", big_strip, 0, "a row at a time (4 KiB)"},
      {"rgb8 tiles Deflate", With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE, 16), 0,
       "a row of tiles at a time (3 KiB)"},
      {"rgb8 tiles PackBits separate",
       separate(With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_PACKBITS, 16))},
      {"rgb8 strips PackBits separate",
       separate(With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_PACKBITS))},
      {"rgb4 strips", With(base, PHOTOMETRIC_RGB, 4, COMPRESSION_LZW)},
      {"rgb16 strips", With(base, PHOTOMETRIC_RGB, 16, COMPRESSION_DEFLATE)},
      {"rgb16 tiles separate", separate(With(base, PHOTOMETRIC_RGB, 16, COMPRESSION_NONE, 16))},
      {"grey1 strips", With(base, PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_NONE)},
      {"grey2 tiles", With(base, PHOTOMETRIC_MINISBLACK, 2, COMPRESSION_LZW, 16)},
      {"grey4 strips", With(base, PHOTOMETRIC_MINISBLACK, 4, COMPRESSION_PACKBITS)},
      {"grey8 tiles", With(base, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_ADOBE_DEFLATE, 16)},
      {"grey8 one strip", one_strip},
      {"grey16 strips", With(base, PHOTOMETRIC_MINISBLACK, 16, COMPRESSION_LZW)},
      {"min-is-white 1", With(base, PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_PACKBITS)},
      {"min-is-white 8 tiles", With(base, PHOTOMETRIC_MINISWHITE, 8, COMPRESSION_NONE, 16)},
      {"min-is-white 16", With(base, PHOTOMETRIC_MINISWHITE, 16, COMPRESSION_NONE)},
      {"palette1", With(base, PHOTOMETRIC_PALETTE, 1, COMPRESSION_NONE)},
      {"palette2 tiles", With(base, PHOTOMETRIC_PALETTE, 2, COMPRESSION_LZW, 16)},
      {"palette4", With(base, PHOTOMETRIC_PALETTE, 4, COMPRESSION_PACKBITS)},
      {"palette8 tiles", With(base, PHOTOMETRIC_PALETTE, 8, COMPRESSION_ADOBE_DEFLATE, 16)},
      {"rgba8 unassociated",
       alpha(With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), EXTRASAMPLE_UNASSALPHA)},
      {"rgba8 associated separate tiles",
       alpha(With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, 16), EXTRASAMPLE_ASSOCALPHA, true)},
      {"rgba16 unassociated separate",
       alpha(With(base, PHOTOMETRIC_RGB, 16, COMPRESSION_DEFLATE), EXTRASAMPLE_UNASSALPHA, true)},
      {"grey+alpha 8",
       alpha(With(base, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE), EXTRASAMPLE_UNASSALPHA)},
      {"grey+alpha 4 associated",
       alpha(With(base, PHOTOMETRIC_MINISBLACK, 4, COMPRESSION_NONE), EXTRASAMPLE_ASSOCALPHA)},
      {"rgb + unspecified extras", unspecified},
      {"cmyk8", With(base, PHOTOMETRIC_SEPARATED, 8, COMPRESSION_LZW)},
      {"cmyk8 tiles separate",
       separate(With(base, PHOTOMETRIC_SEPARATED, 8, COMPRESSION_NONE, 16))},
      {"cmyk16 with alpha",
       alpha(With(base, PHOTOMETRIC_SEPARATED, 16, COMPRESSION_NONE), EXTRASAMPLE_UNASSALPHA)},
      {"ycbcr strips (libtiff RGBA)", With(base, PHOTOMETRIC_YCBCR, 8, COMPRESSION_NONE), 2},
      {"ycbcr tiles (libtiff RGBA)", With(base, PHOTOMETRIC_YCBCR, 8, COMPRESSION_LZW, 16), 2,
       "a row of tiles at a time (3 KiB, through libtiff's RGBA reader)"},
      // JPEG at quality 95 on gentle gradients stays within 4 of the source (2 seen).
      {"ycbcr JPEG strips", smooth(With(base, PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG)), 4},
      {"ycbcr JPEG tiles", smooth(With(base, PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG, 16)), 4},
      {"grey JPEG", smooth(With(base, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_JPEG)), 4},
      {"BigTIFF tiles LZW", big},
      {"bottom-up strips",
       oriented(With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), ORIENTATION_BOTLEFT)},
      {"mirrored tiles",
       oriented(With(base, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE, 16), ORIENTATION_TOPRIGHT)},
      {"bottom-up mirrored palette",
       oriented(With(base, PHOTOMETRIC_PALETTE, 4, COMPRESSION_NONE, 16), ORIENTATION_BOTRIGHT)},
  };
  // Codecs a libtiff build may leave out.
  if (TIFFIsCODECConfigured(COMPRESSION_ZSTD)) {
    cases.push_back({"rgb8 tiles ZSTD", With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_ZSTD, 16)});
    cases.push_back(
        {"grey16 strips ZSTD", With(base, PHOTOMETRIC_MINISBLACK, 16, COMPRESSION_ZSTD)});
  }
  if (TIFFIsCODECConfigured(COMPRESSION_LZMA)) {
    cases.push_back({"rgb8 strips LZMA", With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_LZMA)});
  }
  if (TIFFIsCODECConfigured(COMPRESSION_WEBP)) {
    // WriteDirectory switches WebP to lossless, so the default tolerance of 0 holds here.
    cases.push_back(
        {"rgba8 tiles WebP lossless",
         alpha(With(base, PHOTOMETRIC_RGB, 8, COMPRESSION_WEBP, 16), EXTRASAMPLE_UNASSALPHA)});
  }
  return cases;
}

TEST(TiffSource, GivesTheStoredPixelsOfEveryForm) {
  TempFolder dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, so names must be unique and must not contain a
    // slash.
    const std::string path = dir / (std::string(c.name) + ".tif");
    ASSERT_TRUE(testing::WriteTiff(path, {c.recipe}));
    const auto source = Open(path);
    const RasterInfo& info = source->info();
    EXPECT_EQ(info.width, c.recipe.width);
    EXPECT_EQ(info.height, c.recipe.height);
    EXPECT_EQ(info.format, c.recipe.big ? "BigTIFF" : "TIFF");
    const bool palette = c.recipe.photometric == PHOTOMETRIC_PALETTE;
    // Palette files come out as one index byte per pixel; all others, grey ones included, as three
    // bytes in blue, green, red order.
    EXPECT_EQ(info.colorMode, palette ? ColorMode::kPalette8 : ColorMode::kRgb24);
    if (c.reading) {
      EXPECT_EQ(info.reading, c.reading);
    }
    const auto want = testing::ExpectedPixels(c.recipe, kBackground);
    // Alone, and with the strips or tiles of a chunk shared among threads,
    // each on a handle of its own.
    for (const int helpers : {0, 2}) {
      SCOPED_TRACE("helpers " + std::to_string(helpers));
      // The run without helpers has already read `source` to its end, so the shared run opens the
      // file anew.
      const auto reader = helpers == 0 ? nullptr : Open(path);
      const auto got =
          helpers == 0 ? testing::ReadAllRows(*source, 4) : ReadAllRowsShared(*reader, helpers);
      // Must stop the test on a mismatch: std::mismatch below walks `want` as far as `got` reaches
      // and would run past its end, and MaxDifference would overlook missing rows.
      ASSERT_EQ(got.size(), want.size());
      if (c.tolerance == 0) {
        // The offset leads back to the pixel: in a 37-pixel-wide RGB case, byte 113 is 37 * 3 + 2,
        // hence the red of the first pixel in the second row.
        EXPECT_TRUE(got == want) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                        got.begin()
                                 << " of " << info.form;
      } else {
        EXPECT_LE(MaxDifference(got, want), c.tolerance) << info.form;
      }
    }
  }
}

TEST(TiffSource, PaletteEntriesComeFromTheColorMap) {
  TempFolder dir;
  // Some files store palette entries as 0..255 in the 16-bit map. The reader must notice this and
  // take them as they are, since scaling them down from 16 bits would leave a palette that is
  // almost black.
  for (const bool eight_bit : {false, true}) {
    SCOPED_TRACE(eight_bit ? "8-bit values in the map" : "16-bit map");
    TiffRecipe r = With({}, PHOTOMETRIC_PALETTE, 4, COMPRESSION_NONE);
    r.eightBitColorMap = eight_bit;
    const std::string path = dir / (eight_bit ? "map8.tif" : "map16.tif");
    ASSERT_TRUE(testing::WriteTiff(path, {r}));
    const auto source = Open(path);
    const RasterInfo& info = source->info();
    ASSERT_EQ(info.colorMode, ColorMode::kPalette8);
    EXPECT_EQ(info.paletteSize, 16);
    for (int i = 0; i < 256; ++i) {
      uint32_t want = 0;  // entries past the map stay black
      if (i < 16) {
        uint16_t rgb[3];
        testing::ColorMapEntry(r, i, rgb);
        for (int c = 0; c < 3; ++c) {
          const uint8_t v = eight_bit ? static_cast<uint8_t>(rgb[c]) : Scale16To8(rgb[c]);
          // Red goes in first and ends up highest: 0x12, 0x34, 0x56 gives 0x123456. The top byte
          // stays 0, so the entry's unused byte is checked as well.
          want = want << 8 | v;
        }
      }
      EXPECT_EQ(info.palette.colorsBgrx[i], want) << "entry " << i;
    }
  }
}

// The three pages differ in size, and the middle one also in colour, layout and codec, so a reader
// that stays on the first page or goes one too far fails on the width already.
TEST(TiffSource, ReadsThePageAskedFor) {
  TempFolder dir;
  const TiffRecipe first = With({}, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE);
  TiffRecipe second = With({}, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 16);
  second.width = 20;
  second.height = 30;
  TiffRecipe third = first;
  third.width = 5;
  ASSERT_TRUE(testing::WriteTiff(dir / "pages.tif", {first, second, third}));
  const auto source = Open(dir / "pages.tif", 1);
  EXPECT_EQ(source->info().width, 20);
  EXPECT_EQ(source->info().form, "8-bit RGB, tiled 16x16, LZW, page 2 of 3");
  // Two tiles of 16 cover the 20 pixels: 2 * 16 * 16 * 3 = 1536 bytes, told as 2 KiB.
  EXPECT_EQ(source->info().reading, "a row of tiles at a time (2 KiB)");
  EXPECT_TRUE(testing::ReadAllRows(*source) == testing::ExpectedPixels(second, kBackground));
}

// Edits the first directory of a little-endian classic TIFF in place.
class IfdEditor {
 public:
  // Opening for both reading and writing keeps the contents, and the file must exist. If the open
  // fails, reads give 0, so Find sees an empty directory and returns -1, which the asserts in the
  // editing methods report.
  explicit IfdEditor(const std::string& path)
      : f_(path, std::ios::in | std::ios::out | std::ios::binary) {}

  // The entry of `tag`, or -1.
  std::streamoff Find(uint16_t tag) {
    // The header holds the directory's offset at byte 4. The directory starts with a 2-byte entry
    // count, followed by 12-byte entries: tag at 0, type at 2, value count at 4, and the value or
    // the offset of its array at 8. Entry 3 thus starts at ifd + 2 + 36.
    const std::streamoff ifd = U32(4);
    for (uint32_t i = 0, n = U16(ifd); i < n; ++i) {
      const std::streamoff entry = ifd + 2 + 12 * static_cast<std::streamoff>(i);
      if (U16(entry) == tag) return entry;
    }
    return -1;
  }
  // Sets the value held in the entry of `tag` (a SHORT or LONG).
  void Set(uint16_t tag, uint32_t value) {
    const std::streamoff entry = Find(tag);
    // A fatal assert only returns from this method, not from the test that called it, and it needs
    // a method that returns void.
    ASSERT_GE(entry, 0) << "no tag " << tag;
    // A SHORT takes the first two bytes of the 4-byte value field, so only the low 16 bits of
    // `value` are stored. The entry must hold a single value: with more, this field can be the
    // offset of an array, and that would be overwritten instead.
    Put(entry + 8, value, U16(entry + 2) == TIFF_SHORT ? 2 : 4);
  }
  // Overwrites the first bytes of strip (or tile) `index` with zeros: no
  // codec's stream starts so.
  void ZeroBlockStart(uint32_t index) {
    const bool tiled = Find(TIFFTAG_TILEOFFSETS) >= 0;
    const std::streamoff offsets = Find(tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
    // The index must lie within the array, and the array must be stored outside the entry, since
    // Element follows the entry's value field as an offset. The block itself needs at least 8
    // bytes, or the zeros would spill into what follows it.
    ASSERT_TRUE(offsets >= 0 && U32(offsets + 4) > index);
    f_.seekp(Element(offsets, index));
    const char zeros[8] = {};
    f_.write(zeros, sizeof zeros);
  }
  // Moves the last strip (or tile) to the end of the file, cut to half its
  // length: the file then ends inside its data, as a truncated file does.
  void CutLastBlockShort() {
    const bool tiled = Find(TIFFTAG_TILEOFFSETS) >= 0;
    const std::streamoff offsets = Find(tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
    const std::streamoff counts = Find(tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
    // With a single block the entry would hold the value itself and there would be no array to
    // follow, so files for this method need two strips or tiles at least.
    ASSERT_TRUE(offsets >= 0 && counts >= 0 && U32(offsets + 4) > 1);  // arrays outside the entries
    const std::streamoff last = static_cast<std::streamoff>(U32(offsets + 4)) - 1;
    const std::streamoff at = Element(offsets, last), length = Element(counts, last);
    std::vector<char> half(static_cast<size_t>(length / 2));
    f_.seekg(at);
    f_.read(half.data(), static_cast<std::streamsize>(half.size()));
    f_.seekp(0, std::ios::end);
    const auto end = static_cast<uint32_t>(f_.tellp());
    // The byte count in the tags is left at the full length. A block of 1000 bytes gets 500 at the
    // end of the file while its count still says 1000, so the last 500 bytes asked for do not
    // exist.
    f_.write(half.data(), static_cast<std::streamsize>(half.size()));
    // The new offset is written as 4 bytes, which in an array of SHORTs would also overwrite the
    // next element.
    ASSERT_EQ(U16(offsets + 2), TIFF_LONG);
    Put(U32(offsets + 8) + 4 * last, end, 4);
  }

 private:
  uint32_t U16(std::streamoff at) {
    // Starts as zeros so that a read past the end gives 0 and not leftover stack bytes. The bytes
    // are joined low one first whatever the machine's order; the file must be little-endian too,
    // which libtiff's plain "w" mode yields on a little-endian machine.
    uint8_t b[2] = {};
    f_.seekg(at);
    f_.read(reinterpret_cast<char*>(b), 2);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8;
  }
  uint32_t U32(std::streamoff at) { return U16(at) | U16(at + 2) << 16; }
  // Element i of the out-of-line SHORT or LONG array of `entry`.
  uint32_t Element(std::streamoff entry, std::streamoff i) {
    // Both types are handled, with elements 2 or 4 bytes apart, because a byte count array may be
    // stored as either.
    return U16(entry + 2) == TIFF_SHORT ? U16(U32(entry + 8) + 2 * i) : U32(U32(entry + 8) + 4 * i);
  }
  void Put(std::streamoff at, uint32_t value, std::streamsize size) {
    // Low byte first, so a size of 2 writes exactly the low half of the value.
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    f_.seekp(at);
    f_.write(bytes, size);
  }
  // One stream serves reads and writes, so each access seeks first, as a switch between the two
  // requires. Edits are sure to be in the file only once the editor is destroyed; callers
  // therefore use a temporary or a block of its own before the file is opened again.
  std::fstream f_;
};

TEST(TiffSource, RefusesWhatItCannotRead) {
  TempFolder dir;
  const TiffRecipe grey = With({}, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE);
  ASSERT_TRUE(testing::WriteTiff(dir / "two.tif", {grey, grey}));
  const std::string plain = dir / "plain.tif";
  ASSERT_TRUE(testing::WriteTiff(plain, {grey}));
  TiffRecipe palette_alpha = With({}, PHOTOMETRIC_PALETTE, 8, COMPRESSION_NONE);
  palette_alpha.extra = 1;
  ASSERT_TRUE(testing::WriteTiff(dir / "palette-alpha.tif", {palette_alpha}));
  ASSERT_TRUE(testing::WriteTiff(dir / "palette16.tif",
                                 {With({}, PHOTOMETRIC_PALETTE, 16, COMPRESSION_NONE)}));
  TiffRecipe inks = With({}, PHOTOMETRIC_SEPARATED, 8, COMPRESSION_NONE);
  inks.inks = 6;
  ASSERT_TRUE(testing::WriteTiff(dir / "six-inks.tif", {inks}));
  // A row either names a ready file, which is opened as it is, or leaves `file` null and gives one
  // tag to patch in a copy of plain.tif. The palette and ink cases need files of their own because
  // they depend on several tags at once. The pixel counts are refused against the file's size:
  // 60000 x 23 is 1380000 bytes of grey, while plain.tif stores 37 x 23 = 851 bytes of pixels.
  struct Refusal {
    const char* name;
    uint16_t tag;  // patched into a copy of plain.tif; 0: none
    uint32_t value;
    const char* file;
    int32_t page;
    const char* words;
  } refusals[] = {
      {"a page past the last", 0, 0, "two.tif", 2, "there is no page 3: the file has 2 pages"},
      {"a codec libtiff does not have", TIFFTAG_COMPRESSION, 34712, nullptr, 0,
       "compression (34712) is not built into this libtiff"},
      {"more pixels than the file holds", TIFFTAG_IMAGEWIDTH, 60000, nullptr, 0,
       "60000 x 23 pixels cannot come from a file of"},
      // Every sample is decoded, the ignored extra ones too.
      {"more samples than the file holds", TIFFTAG_SAMPLESPERPIXEL, 200, nullptr, 0,
       "37 x 23 pixels cannot come from a file of"},
      {"float samples", TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP, nullptr, 0,
       "cannot read floating-point samples"},
      {"transposed orientation", TIFFTAG_ORIENTATION, ORIENTATION_LEFTTOP, nullptr, 0,
       "cannot read orientation 5"},
      {"12-bit samples", TIFFTAG_BITSPERSAMPLE, 12, nullptr, 0, "cannot read 12-bit samples"},
      {"palette with alpha", 0, 0, "palette-alpha.tif", 0, "cannot read palette with alpha"},
      {"16-bit palette", 0, 0, "palette16.tif", 0, "cannot read 16-bit palette"},
      {"six inks", 0, 0, "six-inks.tif", 0,
       "cannot read separated colour other than CMYK (6 inks)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    std::string path = r.file ? dir / r.file : dir / (std::string(r.name) + ".tif");
    if (!r.file) {
      // Each patch goes into a fresh copy, so that one row's change cannot cause the next row's
      // refusal.
      fs::copy_file(plain, path);
      IfdEditor(path).Set(r.tag, r.value);
    }
    // Opening and reading share one try block, as a refusal may come from either. Reaching
    // ADD_FAILURE means that nothing was thrown; an exception of another type is left to
    // GoogleTest, which fails the test.
    try {
      const auto source = Open(path, r.page);
      testing::ReadAllRows(*source);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(path + ": "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.words), std::string::npos) << e.what();
    }
  }
}

// A JPEG strip whose byte count is cut short in its tags: libjpeg makes up
// the rows it lacks and libtiff only warns, which must still refuse the
// file; and YCbCr JPEG in separate planes, which libtiff does not convert.
TEST(TiffSource, DamagedOrUnconvertedJpegIsRefused) {
  TempFolder dir;
  TiffRecipe jpeg = With({}, PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG);
  jpeg.smooth = true;
  jpeg.width = 64;
  jpeg.height = 64;
  // The whole image in one strip, so that the strip's byte count sits in the directory entry
  // itself, where IfdEditor::Set can change it.
  jpeg.rowsPerStrip = 64;
  const std::string cut = dir / "cut-count.tif";
  ASSERT_TRUE(testing::WriteTiff(cut, {jpeg}));
  uint64_t bytes = 0;
  {
    TIFF* tiff = TIFFOpen(cut.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    const uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts));
    // The array belongs to libtiff and goes away with the handle, so the value is copied out
    // before the close. The handle is closed before the editor opens the same file.
    bytes = counts[0];
    TIFFClose(tiff);
  }
  IfdEditor(cut).Set(TIFFTAG_STRIPBYTECOUNTS, static_cast<uint32_t>(bytes / 2));
  jpeg.separate = true;
  const std::string planes = dir / "planes.tif";
  ASSERT_TRUE(testing::WriteTiff(planes, {jpeg}));
  for (const auto& [path, words] :
       {std::pair{cut, "JPEG"}, std::pair{planes, "JPEG YCbCr in separate planes"}}) {
    SCOPED_TRACE(path);
    try {
      const auto source = Open(path);
      testing::ReadAllRows(*source);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(path + ": TIFF: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
    }
  }
}

// A file that ends inside its last strip or tile is refused when that is
// read, whatever the codec, and the conversion leaves no output behind.
TEST(TiffSource, ATruncatedLastStripFailsTheConversion) {
  TempFolder dir;
  const struct {
    uint16_t compression;
    uint32_t tile;
  } forms[] = {{COMPRESSION_NONE, 0},
               {COMPRESSION_LZW, 0},
               {COMPRESSION_ADOBE_DEFLATE, 0},
               {COMPRESSION_LZW, 64}};
  for (const auto& form : forms) {
    const std::string name =
        TiffCompressionName(form.compression) + (form.tile ? "-tiles" : "-strips");
    SCOPED_TRACE(name);
    TiffRecipe r = With({}, PHOTOMETRIC_RGB, 8, form.compression, form.tile);
    // 200 rows in strips of 16 make 13 strips, the last with 8 rows; tiles of 64 make 5 x 4.
    // Either way there is more than one block, as CutLastBlockShort needs.
    r.width = 300;
    r.height = 200;
    r.rowsPerStrip = 16;
    const std::string path = dir / (name + ".tif");
    ASSERT_TRUE(testing::WriteTiff(path, {r}));
    IfdEditor(path).CutLastBlockShort();

    const std::string out = dir / ("out-" + name);
    const std::string error = testing::ConversionError(path, out, 64);
    // Only the file name and the TIFF prefix are checked, because what follows them can differ
    // between codecs.
    EXPECT_NE(error.find(path + ": TIFF: "), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Converts `source` into `out` with `jobs` threads; the error's words, or
// "" when it converted.
std::string ConvertWithJobs(const std::string& source, const std::string& out, int32_t cell,
                            int jobs) {
  ConversionRequest request;
  request.sourcePath = source;
  request.outputFolder = out;
  request.cellSize = cell;
  request.resample = Resample::kAverage;
  testing::TestHost host;
  ConversionOptions options;
  options.jobs = jobs;
  // Only Error is turned into words; another exception reaches the test and fails it. The host
  // keeps its default settings and sets no hooks, so the job count is what varies between two runs
  // on the same file.
  try {
    BuildPyramid(request, host, options);
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

// The strips or tiles of a chunk are decoded by as many threads as there
// are jobs, and the level files come out the same, byte for byte, for any
// number: tiles cut by the image's right and bottom edges, strips grouped
// with a short last strip and a short last group, separate planes,
// libtiff's RGBA reader.
TEST(TiffSource, LevelFilesAreTheSameForEveryNumberOfJobs) {
  TempFolder dir;
  TiffRecipe r;
  r.width = 300;   // 4 tiles of 64 and one of 44
  r.height = 201;  // 3 tile rows of 64 and one of 9; 20 strips of 10 and one of 1
  r.rowsPerStrip = 10;
  r.smooth = true;
  TiffRecipe separate = With(r, PHOTOMETRIC_RGB, 8, COMPRESSION_PACKBITS, 32);
  separate.separate = true;
  TiffRecipe jpeg = With(r, PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG, 32);  // the RGBA reader's
  const struct {
    const char* name;
    TiffRecipe recipe;
  } cases[] = {
      {"tiles LZW", With(r, PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 64)},
      {"strips Deflate", With(r, PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE)},
      {"strips Deflate, a short last group of strips",
       [&] {
         // 19 strips of 16 rows, the last of 12: a group of 16, then one of 3.
         TiffRecipe tall = With(r, PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE);
         tall.width = 90;
         tall.height = 300;
         tall.rowsPerStrip = 16;
         return tall;
       }()},
      {"grey strips of one row",
       [&] {
         TiffRecipe one = With(r, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE);
         one.rowsPerStrip = 1;
         return one;
       }()},
      {"tiles separate planes", separate},
      {"tiles YCbCr JPEG", jpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".tif");
    ASSERT_TRUE(testing::WriteTiff(path, {c.recipe}));
    // Without this check the comparison could pass for the wrong reason: a source whose decoding
    // does not split would give equal files for every job count without sharing any work.
    ASSERT_TRUE(Open(path)->info().decodeSplits);
    EXPECT_EQ(testing::DifferenceAcrossJobs(dir / c.name,
                                            [&](const std::string& out, int jobs) {
                                              // The cell size 23 has no factor in common with the
                                              // tile edges 32 and 64, so the cells do not line up
                                              // with the decoded tiles.
                                              return ConvertWithJobs(path, out, 23, jobs);
                                            }),
              "");
  }
}

// Two broken tiles in one row of tiles, in the middle of the image: the
// conversion fails on the first of them whichever thread decodes which,
// and leaves no output.
TEST(TiffSource, ACorruptTileFailsTheSameWayForEveryNumberOfJobs) {
  TempFolder dir;
  TiffRecipe r = With({}, PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE, 32);
  r.width = 300;   // 10 tiles a row
  r.height = 200;  // 7 rows of tiles
  const std::string path = dir / "corrupt.tif";
  ASSERT_TRUE(testing::WriteTiff(path, {r}));
  {
    // The block ends the editor's life, and with it closes the file, before the first conversion
    // reads it.
    IfdEditor editor(path);
    // Tiles are numbered along each row from 0, so these are tiles 34 and 37, the fifth and the
    // eighth in the fourth row of tiles.
    editor.ZeroBlockStart(3 * 10 + 4);
    editor.ZeroBlockStart(3 * 10 + 7);
  }
  std::string first;
  // The run with one job must come first, as its error is the reference for the others. With more
  // threads tile 37 may well fail earlier in time than tile 34, yet the error reported must still
  // be the one for tile 34.
  for (const int jobs : {1, 2, 3, 4}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const std::string out = dir / ("out-" + std::to_string(jobs));
    const std::string error = ConvertWithJobs(path, out, 16, jobs);
    EXPECT_NE(error.find(path + ": TIFF: "), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(out));
    if (jobs == 1) {
      first = error;
      EXPECT_NE(error.find(": TIFF: tile 34: "), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, first);
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
