/*
 * Pins the on-disk form of pyramid level files: the 22-byte header, the tile index that follows
 * it, the file names, and the rule that finds a level's tile grid again. Expected bytes are
 * spelled out by hand where the format itself is at stake; elsewhere the converter's own
 * PlanPyramid and TileAt supply the answers, so that the writing and reading sides are held to one
 * geometry. The layout tests go from a header and a list of payload sizes through FindLevelLayout
 * to columns, rows and tile rectangles.
 */
#include <gtest/gtest.h>

#include "platform/commit_record.h"
#include "platform/error.h"
#include "pyramid/level_format.h"
#include "pyramid/level_grid.h"

namespace bmp2pyr {
namespace {

TEST(LevelHeader, BytesOfLevel2Of1000x700) {
  const LevelGrid level2 = PlanPyramid(1000, 700, 110)[1];
  // Integers are little-endian: F4 01 00 00 is the width 500, 5E 01 00 00 the height 350, and 6E
  // 00 the tile edge 110. The last four bytes hold the data start, 0x66 = 102: the header's 22
  // bytes plus a 4-byte end for each of 5 x 4 = 20 tiles.
  const std::vector<uint8_t> want = {'P',  'Y',  'R',  '0',  '3',  0xF4, 0x01, 0x00,
                                     0x00, 0x5E, 0x01, 0x00, 0x00, 0x00, 0x6E, 0x00,
                                     0x00, 0x00, 0x66, 0x00, 0x00, 0x00};
  const auto header = MakeLevelHeader(1000, 700, level2, ColorMode::kRgb24, Compression::kJpeg);
  const auto bytes = header.Encode();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), want);
  // Decoding gives the same fields back; a header without the magic, or cut
  // short, is none.
  const auto decoded = LevelHeader::Decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Encode(), bytes);
  // One byte less than a whole header must already be refused.
  EXPECT_FALSE(LevelHeader::Decode(std::span(bytes).first(21)));
  auto wrong = bytes;
  // The fifth byte, the '3' of PYR03, counts as part of the magic, so another digit there is
  // refused too.
  wrong[4] = '4';
  EXPECT_FALSE(LevelHeader::Decode(wrong));
}

TEST(LevelHeader, DataStartAndEdgeRules) {
  const auto levels = PlanPyramid(1000, 700, 110);
  // At full size 1000 x 700 needs 10 x 7 cells of 110, so 22 + 4 * 70 = 302. The third level is a
  // single tile: 22 + 4 = 26. kSelect takes a fifth byte per tile, for its kind.
  EXPECT_EQ(LevelDataStart(levels[0].tileCount, Compression::kJpeg), 302);
  EXPECT_EQ(LevelDataStart(levels[2].tileCount, Compression::kJpeg), 26);
  EXPECT_EQ(LevelDataStart(70, Compression::kSelect), 22 + 5 * 70);
  const auto single =
      MakeLevelHeader(1000, 700, levels[2], ColorMode::kPalette8, Compression::kLzw).Encode();
  EXPECT_EQ(single[5] | single[6] << 8, 250);   // level width 1000 / 4
  EXPECT_EQ(single[9] | single[10] << 8, 175);  // level height 700 / 4
  EXPECT_EQ(single[13], 2);
  EXPECT_EQ(single[14] | single[15] << 8, 250);  // edge: 1000 / 4
  EXPECT_EQ(single[16], 1);
  // An edge past 65535 keeps its low 16 bits.
  const auto wide = PlanPyramid(70000, 10, 110)[0];
  // The edge field has only two bytes: 70000 - 65536 leaves 4464. A reader therefore can't rely on
  // the edge of a one-tile level, which GridRuleTable covers below.
  const auto edge =
      MakeLevelHeader(70000, 10, wide, ColorMode::kRgb24, Compression::kJpeg).Encode();
  EXPECT_EQ(edge[14] | edge[15] << 8, 70000 & 0xFFFF);
}

TEST(TileIndex, EncodesAndDecodesWithTheKindTable) {
  // The repeated 40 checks that equal neighbouring ends survive, and the last value puts a
  // different byte in each position, so a swapped byte order would show.
  const std::vector<int32_t> ends{40, 40, 1000, 0x12345678};
  const std::vector<uint8_t> index = EncodeTileIndex(ends);
  ASSERT_EQ(index.size(), 16u);
  EXPECT_EQ((std::vector<uint8_t>(index.begin() + 8, index.end())),
            (std::vector<uint8_t>{0xE8, 0x03, 0, 0, 0x78, 0x56, 0x34, 0x12}));
  std::vector<uint8_t> table = index;
  // Kinds are one byte per tile after all the ends, so tile i's kind is at 4 * 4 + i here. With
  // kJpeg the index has no such table, and the kind must come from the compression alone: reading
  // one from `index` would run past its 16 bytes.
  table.insert(table.end(), {0, 7, 0, 3});  // a kind table
  for (int64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(DecodeTileEnd(table, i), ends[size_t(i)]);
    EXPECT_EQ(DecodeTileKind(table, 4, i, Compression::kSelect), table[16 + size_t(i)]);
    EXPECT_EQ(DecodeTileKind(index, 4, i, Compression::kJpeg), kJpegTileKind);
  }
  EXPECT_EQ(IndexEntryOffset(3), 22 + 3 * 4);
}

TEST(TileIndex, TileCountFromTheDataStart) {
  const struct {
    int32_t dataStart;
    Compression compression;
    std::optional<int64_t> tiles;
  } cases[] = {
      {22, Compression::kJpeg, 0},
      {22 + 4 * 7, Compression::kJpeg, 7},
      {22 + 5 * 7, Compression::kSelect, 7},
      {22 + 5 * 7, Compression::kJpeg, std::nullopt},
      {21, Compression::kJpeg, std::nullopt},
      {-3, Compression::kLzw, std::nullopt},
  };
  // The count is worked back from the data start: 57 - 22 = 35 bytes make 7 entries of 5 bytes for
  // kSelect, but no whole number of 4-byte entries for kJpeg. A start inside the header or below
  // zero gives no count, while exactly 22 is a valid count of zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataStart);
    LevelHeader h;
    h.dataStart = c.dataStart;
    h.compression = c.compression;
    EXPECT_EQ(TileCountOf(h), c.tiles);
  }
  EXPECT_EQ(LevelDataStart(int32_t(kMaxLevelTiles), Compression::kSelect), 22 + 5 * kMaxLevelTiles);
  // One tile beyond the limit, at 5 bytes each, would push the data start out of a signed 32-bit
  // field.
  EXPECT_GT(22 + 5 * (kMaxLevelTiles + 1), int64_t{INT32_MAX});
}

TEST(LevelFileName, OneParserOneLimit) {
  // Each level has exactly one accepted spelling: leading zeros, signs, spaces, other letter case
  // and trailing text all give 0, as does a number too long for 32 bits.
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"1.pyr", 1},     {"12.pyr", 12}, {"32.pyr", 32},         {"33.pyr", 0},
      {"01.pyr", 0},    {"0.pyr", 0},   {"1.pyr~", 0},          {".pyr", 0},
      {"", 0},          {"1a.pyr", 0},  {"-1.pyr", 0},          {"1.PYR", 0},
      {"1.pyr.pyr", 0}, {"x1.pyr", 0},  {"99999999999.pyr", 0}, {"1 .pyr", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelNumberOfName(c.name), c.number) << c.name;
    EXPECT_EQ(IsPyramidFileName(c.name), c.number > 0) << c.name;
  }
  EXPECT_EQ(kMaxLevelNumber, 32);
  for (int n = 1; n <= kMaxLevelNumber; ++n) EXPECT_EQ(LevelNumberOfName(LevelFileName(n)), n);
  EXPECT_EQ(LevelFilePath("/maps", 12), "/maps/12.pyr");
  EXPECT_EQ(LevelFilePath("/maps/", 1), "/maps/1.pyr");
  EXPECT_EQ(LevelNumberOfPath("/maps/3.pyr"), 3);
  EXPECT_EQ(LevelNumberOfPath("/maps/3.pyr/x"), 0);
  EXPECT_EQ(LevelNumberOfPath("7.pyr"), 7);
  // The reader's 64-bit scale holds the deepest level times a level side.
  EXPECT_EQ(LevelScale(kMaxLevelNumber), int64_t{1} << 31);
  // The product is about 2^62. It is compared in double so that the check itself can't overflow.
  EXPECT_LE(double(INT32_MAX) * double(LevelScale(kMaxLevelNumber)), double(INT64_MAX));
  // The deepest pyramid the converter can plan fits under the limit.
  EXPECT_LE(PlanPyramid(INT32_MAX, INT32_MAX, 110000).size(), size_t(kMaxLevelNumber));
}

TEST(LevelFileName, StagingOfPyramidFilesOnly) {
  EXPECT_TRUE(IsPyramidFileName(kColorTableName));
  EXPECT_TRUE(IsPyramidFileName(kSourceRecordName));
  // A staging name is a dot, a name the predicate accepts, .tmp- and two numbers joined by a dash,
  // with at most one .old after them. Level 33 fails through the predicate, not through the
  // suffix. The commit record's temporary name is accepted without numbers.
  const struct {
    const char* name;
    bool staging;
  } cases[] = {
      {".1.pyr.tmp-4242-0", true},       {".12.pyr.tmp-1-7.old", true},
      {".colorTable.txt.tmp-9-3", true}, {".bmp2pyr-commit.tmp", true},
      {".33.pyr.tmp-1-1", false},        {".0.pyr.tmp-1-1", false},
      {"1.pyr.tmp-4242-0", false},       {".1.pyr.tmp-x-0", false},
      {".notes.txt.tmp-1-1", false},     {".1.pyr.tmp-1-2.old.old", false},
      {".1.pyr.tmp-1-2.tmp-3-4", false}, {".bmp2pyr-source.txt.tmp-5-2", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsStagingName(c.name, IsPyramidFileName), c.staging) << c.name;
}

// The grid found from a level file is the converter's grid, for sizes where
// a last column or row of empty tiles follows (the width is a multiple of
// the cell plus less than the level's scale) and where none does.
TEST(LevelLayout, MatchesTheConvertersGrid) {
  // For example, 881 columns at scale 2: four cells of 220 source columns cover 880, and the one
  // left over is less than a level pixel, so a fifth column exists whose tiles are empty.
  const struct {
    int32_t width, height, cell;
  } cases[] = {{1000, 700, 110}, {881, 441, 110}, {321, 241, 20},  {883, 887, 110},
               {480, 480, 30},   {487, 481, 30},  {100, 1000, 25}, {999, 999, 1}};
  for (const auto& c : cases) {
    for (const LevelGrid& grid : PlanPyramid(c.width, c.height, c.cell)) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " cell " +
                   std::to_string(c.cell) + " scale " + std::to_string(grid.levelScale));
      const LevelHeader header =
          MakeLevelHeader(c.width, c.height, grid, ColorMode::kRgb24, Compression::kJpeg);
      // Sizes are listed row by row, the order layout.TileIndex is checked against below.
      std::vector<int64_t> sizes;
      for (int32_t row = 0; row < grid.rowCount; ++row) {
        for (int32_t column = 0; column < grid.columnCount; ++column) {
          const TileGeometry t = TileAt(grid, column, row);
          sizes.push_back(t.scaledWidth() > 0 && t.scaledHeight() > 0 ? 100 : 0);
        }
      }
      std::string problem;
      const LevelLayout layout = FindLevelLayout(header, sizes, problem);
      EXPECT_EQ(problem, "");
      // Stops here on a mismatch, since the rectangles below are looked up with the converter's
      // columns and rows.
      ASSERT_EQ(layout.columns, grid.columnCount);
      ASSERT_EQ(layout.rows, grid.rowCount);
      for (int32_t row = 0; row < grid.rowCount; ++row) {
        for (int32_t column = 0; column < grid.columnCount; ++column) {
          const TileGeometry t = TileAt(grid, column, row);
          const PixelRect r = layout.TileRect(layout.TileIndex(column, row));
          EXPECT_EQ(r.width, t.scaledWidth());
          EXPECT_EQ(r.height, t.scaledHeight());
          // The position is compared only for tiles with pixels; source coordinates are divided by
          // the scale to get level pixels.
          if (!r.empty()) {
            EXPECT_EQ(r.x, t.firstColumn / grid.levelScale);
            EXPECT_EQ(r.y, t.firstRow / grid.levelScale);
          }
        }
      }
    }
  }
}

TEST(LevelLayout, UsesEmptyPayloadsWhereTheCountAllowsTwoGrids) {
  // 40 x 40 with edge 10: 4 x 5 and 5 x 4 both make 20 tiles.
  LevelHeader header;
  header.levelWidth = 40;
  header.levelHeight = 40;
  header.tileEdge = 10;
  std::vector<int64_t> extra_row(20, 9), extra_column(20, 9);
  // Indices 16 to 19 are the fifth row of a 4-wide grid; 4, 9, 14 and 19 are the fifth column of a
  // 5-wide one. Only the place of the zeros tells the two grids apart.
  for (int i = 16; i < 20; ++i) extra_row[i] = 0;
  for (int i = 4; i < 20; i += 5) extra_column[i] = 0;
  std::string problem;
  LevelLayout layout = FindLevelLayout(header, extra_row, problem);
  EXPECT_EQ(layout.columns, 4);
  EXPECT_EQ(layout.rows, 5);
  layout = FindLevelLayout(header, extra_column, problem);
  EXPECT_EQ(layout.columns, 5);
  EXPECT_EQ(layout.rows, 4);
  EXPECT_EQ(problem, "");
  // 21 tiles make no grid of this level.
  layout = FindLevelLayout(header, std::vector<int64_t>(21, 9), problem);
  EXPECT_EQ(layout.columns, 0);
  EXPECT_EQ(problem.rfind("tile count 21 does not fit a 40 x 40 level with tile edge 10", 0), 0u)
      << problem;
}

// The one grid rule over crafted levels: what it accepts beyond the plain
// ceil(size / edge) grid, and what it refuses.
TEST(LevelLayout, GridRuleTable) {
  // An extra column or row is accepted only if all its tiles are empty and the level is an exact
  // multiple of the edge in that direction: 20 / 10 may have a third column, 25 / 10 no fourth. A
  // single tile is accepted whatever the edge says; 70000 pixels with the cut edge 4464 would
  // otherwise call for 16 columns.
  const struct {
    const char* name;
    int32_t width, height;
    uint16_t edge;
    std::vector<int64_t> sizes;
    int32_t columns, rows;  // 0 x 0: no grid
  } cases[] = {
      {"plain 3 x 2", 30, 20, 10, std::vector<int64_t>(6, 9), 3, 2},
      {"last column narrower", 25, 20, 10, std::vector<int64_t>(6, 9), 3, 2},
      {"extra empty column", 20, 20, 10, {9, 9, 0, 9, 9, 0}, 3, 2},
      {"extra column not empty", 20, 20, 10, {9, 9, 0, 9, 9, 9}, 0, 0},
      {"extra column after a partial tile", 25, 20, 10, {9, 9, 9, 0, 9, 9, 9, 0}, 0, 0},
      {"extra empty row and column", 20, 20, 10, {9, 9, 0, 9, 9, 0, 0, 0, 0}, 3, 3},
      {"one tile, edge cut to 16 bits", 70000, 10, 70000 & 0xFFFF, {0}, 1, 1},
      {"one tile, edge 0", 300, 200, 0, {9}, 1, 1},
      {"edge 0, two tiles", 300, 200, 0, {9, 9}, 0, 0},
      {"wrong tile count", 30, 20, 10, std::vector<int64_t>(7, 9), 0, 0},
      {"no tiles", 30, 20, 10, {}, 0, 0},
      {"no pixels", 0, 20, 10, {9}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LevelHeader h;
    h.levelWidth = c.width;
    h.levelHeight = c.height;
    h.tileEdge = c.edge;
    std::string problem;
    const LevelLayout layout = FindLevelLayout(h, c.sizes, problem);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.rows, c.rows);
    // A message must be given exactly when no grid is found.
    EXPECT_EQ(problem.empty(), c.columns > 0) << problem;
  }
}

}  // namespace
}  // namespace bmp2pyr
