/*
 * Writes small tile pyramids from computed pictures into a temporary folder, reads them back
 * through Pyramid and checks the pixels, the counts and the error texts. Compose and Compare do
 * the pixel checks: one builds a rectangle from the tiles, the other holds it against the formula
 * that made the source. The damage tests inspect an intact level file first, because the offsets
 * found there tell them which bytes to overwrite, and only then change the file and open the
 * folder again. Their expected texts name the tile, so a change of wording in the reader's
 * messages shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/error.h"
#include "pyramid/level_inspector.h"
#include "pyramid/pyramid_reader.h"
#include "tests/bmp_fixture.h"
#include "tests/pyramid_fixture.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using testing::BmpRecipe;
using testing::Rgb;
using testing::TempFolder;

// Smooth colours survive JPEG closely; a tile put in the wrong place does not.
BmpRecipe Gradient(int32_t width, int32_t height) {
  // The colour is a function of the position, so Compare can ask for any source pixel without
  // keeping the picture. Blue stays between 28 and 228, so the cast to a byte never wraps.
  BmpRecipe r{.width = width, .height = height};
  r.color = [width, height](int32_t x, int32_t y) {
    return Rgb{uint8_t(x * 255 / width), uint8_t(y * 255 / height),
               uint8_t(128 + 100 * std::sin((x + y) / 80.0))};
  };
  return r;
}

// How far a composed level is from the source pixel (x * scale, y * scale):
// the largest difference, and the worst mean over any 10 x 10 block, which a
// tile put in the wrong place or with the wrong pixels raises well above
// what JPEG does.
struct Difference {
  double worstBlockMean = 0;
  int max = 0;
};
Difference Compare(const RgbImage& image, int64_t scale, const BmpRecipe& source, bool gray) {
  // Half the cell of 20 used by the test that calls this, so a block lies inside one tile there. A
  // misplaced tile then spoils whole blocks instead of being averaged with correct neighbours.
  constexpr int32_t kBlock = 10;
  Difference d;
  for (int32_t by = 0; by < image.height; by += kBlock) {
    for (int32_t bx = 0; bx < image.width; bx += kBlock) {
      // Count goes up once per channel, not per pixel: a full block divides by 300, and a block
      // cut off by the image edge by fewer. It is never 0, since each block starts inside the
      // image.
      int64_t sum = 0, count = 0;
      for (int32_t y = by; y < std::min(by + kBlock, image.height); ++y) {
        for (int32_t x = bx; x < std::min(bx + kBlock, image.width); ++x) {
          // Level pixel x stands for source pixel x * scale, with no averaging. In a 321 wide
          // source the last pixel of level 4 is 39 * 8 = 312, still inside, because level sizes
          // round down.
          const Rgb c =
              source.color(static_cast<int32_t>(x * scale), static_cast<int32_t>(y * scale));
          int want[3] = {c.r, c.g, c.b};
          // A grey level decodes to three equal channels, so the expected luminance is put in all
          // three and the loop below serves both kinds.
          if (gray)
            want[0] = want[1] = want[2] = int(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
          for (int k = 0; k < 3; ++k, ++count) {
            const int diff = std::abs(image.Row(y)[x * 3 + k] - want[k]);
            sum += diff;
            d.max = std::max(d.max, diff);
          }
        }
      }
      d.worstBlockMean = std::max(d.worstBlockMean, double(sum) / double(count));
    }
  }
  return d;
}

// Returns the picture by value so that it can be used inside an expression; the counts are copied
// out only when asked for. An Error from ComposeRegion passes through, which the test of outside
// rectangles relies on.
RgbImage Compose(const Pyramid& p, const PyramidLevel& level, PixelRect rect,
                 ComposeResult* result = nullptr) {
  RgbImage out;
  const ComposeResult r = ComposeRegion(p, level, rect, out);
  if (result) *result = r;
  return out;
}

class PyramidReaderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees another's files. A test that
  // makes two pyramids gives each its own subfolder.
  TempFolder dir;
};

// 321 x 241 with cell 20: levels 2 and 3 get a last column and row of empty
// tiles, level 1 a last column one pixel wide.
TEST_F(PyramidReaderTest, LevelsDecodeToTheSourcesPixels) {
  for (const bool gray : {false, true}) {
    SCOPED_TRACE(gray ? "grey" : "colour");
    const BmpRecipe source = Gradient(321, 241);
    const std::string folder = testing::MakePyramid(dir / (gray ? "g" : "c"), source, 20, gray);
    const Pyramid p = Pyramid::Open(folder + "/2.pyr");  // a level file stands for its folder
    EXPECT_EQ(p.folder(), folder);
    ASSERT_EQ(p.levels().size(), 4u);
    EXPECT_EQ(p.fullWidth(), 321);
    const struct {
      int32_t width, height, columns, rows;
      // Tiles that hold part of the picture, which can be fewer than columns * rows. Level 2 is
      // 160 x 120, so 8 x 6 = 48 of its 9 x 7 = 63 tiles have pixels.
      int64_t withPixels;
    } want[] = {{321, 241, 17, 13, 17 * 13},
                {160, 120, 9, 7, 8 * 6},
                {80, 60, 5, 4, 4 * 3},
                {40, 30, 1, 1, 1}};
    for (const PyramidLevel& level : p.levels()) {
      SCOPED_TRACE("level " + std::to_string(level.number));
      const auto& w = want[level.number - 1];
      EXPECT_TRUE(level.valid());
      EXPECT_EQ(level.scale, int64_t{1} << (level.number - 1));
      EXPECT_EQ(level.width(), w.width);
      EXPECT_EQ(level.height(), w.height);
      EXPECT_EQ(level.layout.columns, w.columns);
      EXPECT_EQ(level.layout.rows, w.rows);
      ComposeResult counts;
      const RgbImage image = Compose(p, level, {0, 0, w.width, w.height}, &counts);
      EXPECT_EQ(counts.tilesDecoded, w.withPixels);
      // The rectangle ends exactly at the level's edge, so the empty tiles are not touched and not
      // counted. On level 2 the ninth column would start at x = 160, one past the last pixel.
      EXPECT_EQ(counts.tilesWithoutPixels, 0);
      const Difference d = Compare(image, level.scale, source, gray);
      EXPECT_LT(d.worstBlockMean, 6);
      EXPECT_LE(d.max, 32);
      // The extra column's tiles keep no pixel and say so.
      RgbImage tile;
      // True for levels 2 and 3 only; level 1 fills all of its 221 tiles. Index columns - 1 is the
      // end of the first row, tile 8 on level 2. No pixels is a false return, not an exception.
      if (level.layout.columns * level.layout.rows != w.withPixels) {
        EXPECT_FALSE(p.DecodeTile(level, level.layout.columns - 1, tile));
      }
    }
  }
}

// Decoding into a caller's BGRX rows (with a gap after each row) gives the
// pixels of the RGB picture, grey tiles included.
TEST_F(PyramidReaderTest, DecodesIntoBgrxRowsAsIntoRgb) {
  for (const bool gray : {false, true}) {
    const Pyramid p =
        Pyramid::Open(testing::MakePyramid(dir / (gray ? "g" : "c"), Gradient(130, 100), 20, gray));
    const PyramidLevel& level = *p.FindLevel(1);
    for (int64_t i = 0; i < level.layout.tileCount(); ++i) {
      RgbImage rgb;
      ASSERT_TRUE(p.DecodeTile(level, i, rgb));
      // The 12 extra bytes make the stride differ from the pixels' size: 92 instead of 80 for a
      // tile 20 wide. A decoder that packed its rows would put the second one in the wrong place.
      const size_t stride = size_t(rgb.width) * 4 + 12;
      std::vector<uint8_t> bgrx(stride * rgb.height, 0);
      ASSERT_TRUE(p.DecodeTileInto(level, i, {bgrx.data(), stride, PixelTarget::Layout::kBgrx}));
      for (int32_t y = 0; y < rgb.height; ++y) {
        for (int32_t x = 0; x < rgb.width; ++x) {
          const uint8_t* want = rgb.Row(y) + x * 3;
          const uint8_t* got = &bgrx[y * stride + x * 4];
          // The target holds blue, green, red and a filler byte, so indices 2, 1, 0 bring it into
          // RGB order. The filler must be 0xFF, which the zeroed buffer cannot show by accident.
          ASSERT_EQ((std::array{got[2], got[1], got[0], got[3]}),
                    (std::array<uint8_t, 4>{want[0], want[1], want[2], 0xFF}))
              << "tile " << i << " at " << x << "," << y;
        }
        ASSERT_EQ(bgrx[y * stride + rgb.width * 4], 0);  // the gap stays untouched
      }
    }
  }
}

// Any rectangle is the same pixels as that part of the whole level.
TEST_F(PyramidReaderTest, RegionsMatchTheWholeLevel) {
  const Pyramid p = Pyramid::Open(testing::MakePyramid(dir.path(), Gradient(321, 241), 20));
  for (const int number : {1, 2}) {
    const PyramidLevel& level = *p.FindLevel(number);
    const RgbImage whole = Compose(p, level, {0, 0, level.width(), level.height()});
    // Chosen around the tile borders at multiples of 20: {19, 19, 2, 2} takes one pixel from each
    // of four tiles, {20, 40, 20, 20} is exactly one tile, and on level 1 x = width - 1 = 320 is
    // the column one pixel wide.
    const PixelRect rects[] = {{0, 0, 1, 1},
                               {19, 19, 2, 2},
                               {5, 7, 50, 33},
                               {level.width() - 1, 0, 1, 9},
                               {level.width() - 25, level.height() - 23, 25, 23},
                               {20, 40, 20, 20},
                               {33, 0, 47, level.height()}};
    for (const PixelRect& r : rects) {
      SCOPED_TRACE("level " + std::to_string(number) + " at " + std::to_string(r.x) + "," +
                   std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                   std::to_string(r.height));
      const RgbImage part = Compose(p, level, r);
      ASSERT_EQ(part.width, r.width);
      ASSERT_EQ(part.height, r.height);
      for (int32_t y = 0; y < r.height; ++y) {
        // Exact equality is right here, unlike in Compare: both pictures are decoded from the same
        // stored tiles, so JPEG loss is the same on both sides.
        ASSERT_TRUE(
            std::equal(part.Row(y), part.Row(y) + r.width * 3, whole.Row(r.y + y) + r.x * 3))
            << "row " << y;
      }
    }
    // One starts before the level, one ends a pixel past it, and one has no width. All are refused
    // with an Error; none is clipped or answered with an empty picture.
    for (const PixelRect& outside :
         {PixelRect{-1, 0, 5, 5}, PixelRect{0, 0, level.width() + 1, 1}, PixelRect{3, 3, 0, 4}}) {
      EXPECT_THROW(Compose(p, level, outside), Error);
    }
  }
}

TEST_F(PyramidReaderTest, TilesOfAnLzwLevelHaveNoPixels) {
  const Pyramid p = Pyramid::Open(
      testing::MakePyramid(dir.path(), Gradient(100, 90), 20, false, Compression::kLzw));
  const PyramidLevel& level = p.levels().front();
  EXPECT_TRUE(level.valid());
  EXPECT_FALSE(level.hasPixels());
  RgbImage out;
  const uint8_t fill[3] = {1, 2, 3};
  // Pixels 10 to 39 on both axes touch columns 0 and 1 and rows 0 and 1, hence four tiles. With
  // nothing to decode, the fill colour must reach the last pixel, (29, 29), whose third byte is 3.
  const ComposeResult r = ComposeRegion(p, level, {10, 10, 30, 30}, out, fill);
  EXPECT_EQ(r.tilesDecoded, 0);
  EXPECT_EQ(r.tilesWithoutPixels, 4);
  EXPECT_EQ(out.Row(29)[29 * 3 + 2], 3);
  EXPECT_FALSE(p.DecodeTile(level, 0, out));
}

// Overwrites bytes in place. Opening for both reading and writing keeps the existing content,
// where writing alone would empty the file, so everything outside the patched range stays as it
// was.
void Patch(const std::string& path, int64_t offset, std::vector<uint8_t> bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One index entry's worth of bytes for Patch. The value is narrowed to 32 bits, so it must fit.
std::vector<uint8_t> Le32(int64_t v) {
  std::vector<uint8_t> b;
  AppendI32(b, static_cast<int32_t>(v));
  return b;
}

// Damage to level 1 is reported for the tile it hits, naming the file; the
// other tiles of that level and the other levels still read.
TEST_F(PyramidReaderTest, CorruptLevelsNameFileTileAndFault) {
  const std::string folder = testing::MakePyramid(dir.path(), Gradient(200, 160), 20);
  const std::string level1 = folder + "/1.pyr";
  const auto original = testing::ReadFile(level1);
  // Taken while the file is intact. The lambdas below read offsets from it after the damage is
  // done, so it must not be refreshed inside the loop.
  const LevelFileInfo info = InspectLevelFile(level1);
  const auto end_of = [&](int64_t tile) { return info.tiles[tile].offset + info.tiles[tile].size; };
  const auto index_at = [](int64_t tile) { return IndexEntryOffset(tile); };
  // An index entry holds the tile's end offset, and a tile starts where the one before ends.
  // Setting entry 5 to 10 below the end of tile 4 makes tile 5 end before it starts; cutting the
  // file 5 bytes after tile 30 leaves tile 31 incomplete.
  const struct {
    const char* name;
    std::function<void()> damage;
    int64_t tile;
    std::string message;
  } cases[] = {
      {"out of order", [&] { Patch(level1, index_at(5), Le32(end_of(4) - 10)); }, 5,
       "end offset " + std::to_string(end_of(4) - 10) + " is below the one before (" +
           std::to_string(end_of(4)) + ")"},
      {"past the end", [&] { fs::resize_file(level1, end_of(30) + 5); }, 31,
       "end offset " + std::to_string(end_of(31)) + " is past the end of the file (" +
           std::to_string(end_of(30) + 5) + " bytes)"},
      {"does not decode",
       [&] {
         // Starts 2 bytes in, so the marker that opens the payload survives, and the index is not
         // touched. The fault is then the decoder's to report.
         Patch(level1, info.tiles[7].offset + 2, {0xFF, 0xC4, 0, 2});
       },
       7, "JPEG error #"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back both content and length, so each case carries its own damage only, even after the
    // one that shortens the file.
    testing::WriteFile(level1, original);
    c.damage();
    const Pyramid p = Pyramid::Open(folder);
    const PyramidLevel& level = *p.FindLevel(1);
    RgbImage out;
    try {
      p.DecodeTile(level, c.tile, out);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Finding the text at position 0 means the message starts with it. The rest is left open
      // because the decoder's error text goes on after "JPEG error #".
      EXPECT_EQ(std::string(e.what()).rfind(
                    level1 + ": tile " + std::to_string(c.tile) + ": " + c.message, 0),
                0u)
          << e.what();
    }
    EXPECT_TRUE(p.DecodeTile(level, 0, out));
    EXPECT_TRUE(p.FindLevel(2)->valid());
    EXPECT_NO_THROW(Compose(p, *p.FindLevel(2), {0, 0, 100, 80}));
  }
}

// Opening with the index checks only leaves the payloads' markers unread.
TEST_F(PyramidReaderTest, IndexDepthLeavesThePayloadChecksOut) {
  const std::string folder = testing::MakePyramid(dir.path(), Gradient(200, 160), 20);
  // Clears the first byte of tile 3's payload, which breaks the JPEG's opening marker while every
  // index entry stays correct. Only an inspection that looks at payloads can notice.
  Patch(folder + "/1.pyr", InspectLevelFile(folder + "/1.pyr").tiles[3].offset, {0});
  EXPECT_TRUE(Pyramid::Open(folder, InspectDepth::kIndex).FindLevel(1)->valid());
  EXPECT_EQ(Pyramid::Open(folder).FindLevel(1)->problems,
            std::vector<std::string>{"tile 3: payload is not a whole JPEG stream"});
}

// Deep inspection decodes every payload at its tile's size: a payload that
// only looks whole (right markers, wrong size or garbage inside) makes the
// level invalid there, and only there.
TEST_F(PyramidReaderTest, DeepInspectionDecodesEveryPayload) {
  // 110 x 80, cell 20: 6 x 4 tiles; tile 5 ends the first row, 10 pixels wide.
  const std::string folder = testing::MakePyramid(dir.path(), Gradient(110, 80), 20);
  const std::string path = folder + "/1.pyr";
  // The payloads are cut from this copy in memory, so they stay intact while the loop below writes
  // other versions to the same path.
  const std::vector<uint8_t> good = testing::ReadFile(path);
  const LevelFileInfo info = InspectLevelFile(path);
  ASSERT_EQ(info.tiles.size(), 24u);
  const auto payload = [&](int i) {
    const auto& t = info.tiles[static_cast<size_t>(i)];
    return std::vector<uint8_t>(good.begin() + t.offset, good.begin() + t.offset + t.size);
  };
  // The level with tile 0's payload replaced, its index made anew.
  const auto with_tile0 = [&](const std::vector<uint8_t>& replacement) {
    std::vector<uint8_t> body = replacement;
    // Ends are absolute file offsets, so a new size for tile 0 moves all later ones. With the 202
    // byte garbage the first end is dataStart + 202, and each further end adds that tile's size.
    std::vector<int32_t> ends{info.header.dataStart + static_cast<int32_t>(body.size())};
    for (size_t i = 1; i < info.tiles.size(); ++i) {
      const auto p = payload(static_cast<int>(i));
      body.insert(body.end(), p.begin(), p.end());
      ends.push_back(info.header.dataStart + static_cast<int32_t>(body.size()));
    }
    // Everything before the payloads is kept, then the index inside it is overwritten. This fits
    // because the tile count, and so the index's length, does not change.
    std::vector<uint8_t> bytes(good.begin(), good.begin() + info.header.dataStart);
    const std::vector<uint8_t> index = EncodeTileIndex(ends);
    std::copy(index.begin(), index.end(), bytes.begin() + IndexEntryOffset(0));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  std::vector<uint8_t> garbage{0xFF, 0xD8};
  garbage.resize(200, 0x5A);
  garbage.insert(garbage.end(), {0xFF, 0xD9});
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string problem;  // under deep inspection; none: valid
  } cases[] = {
      {"as written", good, ""},
      {"tile 5's payload in tile 0", with_tile0(payload(5)),
       "tile 0: decodes to 10 x 20 pixels, expected 20 x 20"},
      {"garbage between SOI and EOI", with_tile0(garbage), "tile 0: JPEG error #"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(path, c.file);
    const LevelFileInfo shallow = InspectLevelFile(path);
    // The streamed text is evaluated only when the check fails, so front() is not called on the
    // empty list of a valid level.
    EXPECT_TRUE(shallow.valid()) << shallow.problems.front();
    const LevelFileInfo deep = InspectLevelFile(path, InspectDepth::kDecode);
    const Pyramid opened = Pyramid::Open(folder, InspectDepth::kDecode);
    EXPECT_EQ(opened.FindLevel(1)->problems, deep.problems);
    if (c.problem.empty()) {
      EXPECT_TRUE(deep.valid()) << deep.problems.front();
    } else {
      // Exactly one problem shows that tiles 1 to 23 still pass. For the swapped payload the width
      // is 110 - 5 * 20 = 10, against the 20 expected of tile 0.
      ASSERT_EQ(deep.problems.size(), 1u);
      EXPECT_EQ(deep.problems[0].rfind(c.problem, 0), 0u) << deep.problems[0];
    }
  }
}

TEST_F(PyramidReaderTest, FoldersWithoutALevelAndStrangeFiles) {
  fs::create_directory(dir / "empty");
  for (const auto& [path, message] :
       {std::pair{dir / "empty",
                  dir / "empty" + ": no level files (1.pyr, 2.pyr ...) in this folder"},
        std::pair{dir / "missing", dir / "missing" + ": cannot open: No such file or directory"}}) {
    try {
      Pyramid::Open(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  const std::string folder = testing::MakePyramid(dir.path(), Gradient(200, 160), 20);
  // Of the three stray files only 7.pyr counts as a level: a leading zero or a letter is passed
  // over. The gap before 7 does not end the search, and the bad file is listed with its problem
  // while the folder still opens.
  testing::WriteFile(folder + "/7.pyr", {'n', 'o', 't'});
  testing::WriteFile(folder + "/07.pyr", {'n', 'o', 't'});
  testing::WriteFile(folder + "/x.pyr", {'n', 'o', 't'});
  const Pyramid p = Pyramid::Open(folder);
  ASSERT_EQ(p.levels().size(), 4u);
  // Levels come in order of their numbers, so the stray one is last and the converter's own level
  // 1 stays in front.
  const PyramidLevel& stray = p.levels().back();
  EXPECT_EQ(stray.number, 7);
  EXPECT_FALSE(stray.valid());
  EXPECT_EQ(stray.problems.front(), "not a tile pyramid level file (no \"PYR03\" header)");
  EXPECT_TRUE(p.levels().front().valid());
}

}  // namespace
}  // namespace bmp2pyr
