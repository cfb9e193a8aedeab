/*
 * Runs BuildPyramid end to end on generated BMP files in temporary folders and checks the files it
 * leaves, the progress it reports and what remains after a failure. Convert writes the source and
 * starts a run; InspectLevelFile reads a finished level back, Payload cuts one tile out of it and
 * FrameOf reads that tile's JPEG header. A TestHost carries the settings, records the reports and
 * offers callbacks through which a test changes settings, moves the current folder or throws in
 * mid-run. Folder contents are compared through Snapshot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/jpeg_encoder.h"
#include "pyramid/level_grid.h"
#include "pyramid/level_inspector.h"
#include "pyramid/source_record.h"
#include "pyramid/tile_extract.h"
#include "tests/bmp_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using testing::BmpRecipe;
using testing::MakeBmp;
using testing::ReadFile;
using testing::Rgb;
using testing::Snapshot;
using testing::TempFolder;

using testing::TestHost;

// Writes `recipe` as <dir>/src.bmp and converts it into <dir>/out.
ConversionResult Convert(const TempFolder& dir, const BmpRecipe& recipe, int32_t cell,
                         Compression kind = Compression::kJpeg, TestHost* host = nullptr,
                         int jobs = 0) {
  testing::WriteFile(dir / "src.bmp", MakeBmp(recipe));
  ConversionRequest request;
  request.sourcePath = dir / "src.bmp";
  request.outputFolder = dir / "out";
  request.cellSize = cell;
  request.compressionKind = kind;
  // Takes the place of a missing host, and is declared at this level so that it lives until
  // BuildPyramid returns.
  TestHost fallback;
  ConversionOptions options;
  options.jobs = jobs;
  return BuildPyramid(request, host ? *host : fallback, options);
}

// Cuts one tile's bytes out of a level file. `info` has to come from inspecting that same file,
// since its offsets count from the file's first byte. A tile of size 0 gives an empty vector, and
// an index past the last tile throws from at().
std::vector<uint8_t> Payload(const std::string& path, const LevelFileInfo& info, size_t tile) {
  const auto bytes = ReadFile(path);
  const auto& t = info.tiles.at(tile);
  return {bytes.begin() + t.offset, bytes.begin() + t.offset + t.size};
}

// Components and size from a payload's baseline frame header.
struct Frame {
  // All zeros mean that no frame header was found, which equals none of the frames the tests
  // expect.
  int width = 0, height = 0, components = 0;
};
Frame FrameOf(const std::vector<uint8_t>& jpeg) {
  // Starts behind the two-byte start marker and hops from segment to segment. The big-endian
  // length at i + 2 counts its own two bytes but not the two marker bytes, hence the extra 2: a
  // length of 0x0043 moves i on by 69. The i + 9 bound covers the furthest byte read in the loop.
  for (size_t i = 2; i + 9 < jpeg.size(); i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3])) {
    if (jpeg[i + 1] == 0xC0) {
      // The frame header stores height before width, so the pairs are swapped to fit Frame. A
      // width stored as 0x03 0xE8 reads as 3 << 8 | 232 = 1000.
      return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6], jpeg[i + 9]};
    }
  }
  return {};
}

TEST(BuildPyramid, WritesOneValidFilePerLevel) {
  TempFolder dir;
  const ConversionResult result = Convert(dir, {.width = 1000, .height = 700}, 110);
  // Stops the test on a wrong count, because the loop below indexes result.levels by level.
  ASSERT_EQ(result.levels.size(), 3u);
  // Level 1 has 10 x 7 = 70 tiles, and its data starts after 22 bytes of header and 4 bytes per
  // tile: 22 + 280 = 302. Its last tile, 69, holds the remainder: 1000 - 9 * 110 = 10 by 700 - 6 *
  // 110 = 40. Level 2 has 5 x 4 tiles, so 22 + 80 = 102, and a last tile of 60 x 20. Level 3 is a
  // single tile whose edge is the level's width, 250.
  const struct {
    int width, height, edge, dataStart, tiles;
    size_t probe;  // a tile whose frame size is checked
    Frame frame;
  } want[] = {
      {1000, 700, 110, 302, 70, 69, {10, 40, 3}},
      {500, 350, 110, 102, 20, 19, {60, 20, 3}},
      {250, 175, 250, 26, 1, 0, {250, 175, 3}},
  };
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const auto& w = want[level - 1];
    const std::string path = dir / ("out/" + std::to_string(level) + ".pyr");
    const LevelFileInfo info = InspectLevelFile(path);
    EXPECT_TRUE(info.valid()) << (info.problems.empty() ? "" : info.problems[0]);
    EXPECT_EQ(info.header.levelWidth, w.width);
    EXPECT_EQ(info.header.levelHeight, w.height);
    EXPECT_EQ(info.header.colorMode, ColorMode::kRgb24);
    EXPECT_EQ(info.header.tileEdge, w.edge);
    EXPECT_EQ(info.header.compression, Compression::kJpeg);
    EXPECT_EQ(info.header.reservedFlag, 0);
    EXPECT_EQ(info.header.dataStart, w.dataStart);
    EXPECT_EQ(info.tileCount, w.tiles);
    // What the result says of the level is what the file holds.
    const LevelWritten& written = result.levels[level - 1];
    EXPECT_EQ(written.path, path);
    // Compared in encoded form, so a difference in any byte of the encoded header shows.
    EXPECT_EQ(written.header.Encode(), info.header.Encode());
    EXPECT_EQ(written.tileCount, w.tiles);
    EXPECT_EQ(written.bytes, info.fileSize);
    const Frame f = FrameOf(Payload(path, info, w.probe));
    EXPECT_EQ(f.width, w.frame.width);
    EXPECT_EQ(f.height, w.frame.height);
    EXPECT_EQ(f.components, w.frame.components);
  }
  // Nothing else but the source's record: no colour table for a 24-bit
  // source, no temporaries.
  EXPECT_EQ(Snapshot(dir.path() / "out").size(), 4u);
  const std::optional<SourceRecord> record = ReadSourceRecord(dir / "out");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, dir / "src.bmp");
  EXPECT_EQ(record->size, fs::file_size(dir / "src.bmp"));
}

TEST(BuildPyramid, FileVariantsGiveTheSameOutputAsTheClassicFile) {
  const BmpRecipe classic24{.width = 45, .height = 41};
  const BmpRecipe classic8{.width = 45, .height = 41, .bits = 8};
  // Takes the recipe by value, so the classic one stays unchanged for the next variant.
  auto variant = [](BmpRecipe s, uint32_t info, bool down, size_t trailing) {
    s.infoHeaderSize = info;
    s.topDown = down;
    s.trailingBytes = trailing;
    return s;
  };
  // The levels and the colour table; the record names each source's path.
  auto pyramid_files = [](const fs::path& folder) {
    auto files = Snapshot(folder);
    files.erase(kSourceRecordName);
    return files;
  };
  for (const BmpRecipe& classic : {classic24, classic8}) {
    TempFolder base;
    Convert(base, classic, 10);
    const auto want = pyramid_files(base.path() / "out");
    // Two levels, plus the colour table that only the 8-bit source brings. This also keeps the
    // comparisons below from passing on two empty sets.
    ASSERT_EQ(want.size(), classic.bits == 8 ? 3u : 2u);
    // Between them the variants change the row order, the info header size (40, 108 or 124) and
    // the number of trailing bytes (0, 7 or 13), partly in combination.
    for (const BmpRecipe& v : {variant(classic, 40, true, 0), variant(classic, 124, false, 0),
                               variant(classic, 108, true, 13), variant(classic, 40, false, 7)}) {
      SCOPED_TRACE("bits " + std::to_string(v.bits) + " header " +
                   std::to_string(v.infoHeaderSize) + (v.topDown ? " top-down" : "") +
                   " trailing " + std::to_string(v.trailingBytes));
      TempFolder dir;
      Convert(dir, v, 10);
      // EXPECT_TRUE on the comparison, because EXPECT_EQ would print the whole contents of both
      // folders on a mismatch.
      EXPECT_TRUE(pyramid_files(dir.path() / "out") == want);
    }
  }
}

TEST(BuildPyramid, EmptyPayloadsWhereTheReductionKeepsNoPixel) {
  TempFolder dir;
  // A level 2 tile covers 200 source pixels each way, so 1001 x 1000 needs 6 columns by 5 rows.
  // The sixth column covers source column 1000 alone, and halving one pixel leaves none.
  Convert(dir, {.width = 1001, .height = 1000}, 100);
  const LevelFileInfo info = InspectLevelFile(dir / "out/2.pyr");
  ASSERT_TRUE(info.valid());
  ASSERT_EQ(info.tileCount, 30);
  for (int32_t i = 0; i < 30; ++i) {
    // With 6 tiles in a row, i % 6 == 5 picks the last column: tiles 5, 11, 17, 23 and 29. They
    // keep their table entries, with size 0, and the file still counts as valid.
    EXPECT_EQ(info.tiles[i].size == 0, i % 6 == 5) << "tile " << i;
  }
}

TEST(BuildPyramid, CompressionKinds) {
  TempFolder jpeg_dir;
  TestHost jpeg_host;
  // Gives the reference payloads for the kSelect run at the end. 100 x 90 at cell size 20 makes 5
  // x 5 = 25 tiles, the bottom row only 10 pixels high.
  Convert(jpeg_dir, {.width = 100, .height = 90}, 20, Compression::kJpeg, &jpeg_host);
  const LevelFileInfo jpeg = InspectLevelFile(jpeg_dir / "out/1.pyr");

  for (Compression kind : {Compression::kLzw, Compression::kRle}) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    TempFolder dir;
    TestHost host;
    Convert(dir, {.width = 100, .height = 90}, 20, kind, &host);
    const LevelFileInfo info = InspectLevelFile(dir / "out/1.pyr");
    EXPECT_TRUE(info.valid());
    EXPECT_EQ(info.header.compression, kind);
    EXPECT_EQ(info.header.dataStart, 22 + 4 * 25);
    // The file ends where tile data would begin, at 22 + 100 = 122 bytes, so it holds the header
    // and the tile table but no payload.
    EXPECT_EQ(info.fileSize, uint64_t(info.header.dataStart));
    for (const auto& t : info.tiles) EXPECT_EQ(t.size, 0);
    EXPECT_TRUE(host.reports.empty());  // no encoder, no progress
    EXPECT_EQ(host.startedTiles, 0);
  }

  TempFolder dir;
  Convert(dir, {.width = 100, .height = 90}, 20, Compression::kSelect);
  const std::string path = dir / "out/1.pyr";
  const LevelFileInfo info = InspectLevelFile(path);
  EXPECT_TRUE(info.valid());
  // kSelect takes five table bytes per tile instead of four, which moves the data start from 122
  // to 22 + 125 = 147.
  EXPECT_EQ(info.header.dataStart, 22 + 5 * 25);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(info.tiles[i].kind, 0);
    // The offsets differ between the two files, so the payload bytes are compared, each cut out
    // with its own file's info.
    EXPECT_EQ(Payload(path, info, i), Payload(jpeg_dir / "out/1.pyr", jpeg, i));
  }
}

// A change applies to the tiles handed to an encoder after it, however many
// tiles are being encoded at that moment. A single encoder is handed each
// tile only after the one before it has been reported, so there a change
// made at a progress report applies from the next tile.
TEST(BuildPyramid, QualityAndGreyAreReadAtEveryTile) {
  // Compares for equality, so each setting switches at one exact count. The count is also the
  // index of the next tile: at 3, tile 3 becomes the first grey one, and at 5, tile 5 the first at
  // quality 90.
  auto change = [](TestHost& h, size_t tiles) {
    if (tiles == 3) h.settings.gray = true;
    if (tiles == 5) h.settings.quality = 90;
  };
  const struct {
    int jobs;
    bool atProgress;  // change after tiles are reported, not as they are handed out
  } cases[] = {{1, true}, {1, false}, {2, false}, {7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs) + (c.atProgress ? ", at progress" : ""));
    TempFolder dir;
    TestHost host;
    if (c.atProgress) {
      host.afterTile = [&](TestHost& h) { change(h, h.reports.size()); };
    } else {
      host.beforeHandOut = [&](TestHost& h) { change(h, size_t(h.handedOut)); };
    }
    Convert(dir, {.width = 100, .height = 90}, 20, Compression::kJpeg, &host, c.jobs);
    const std::string path = dir / "out/1.pyr";
    const LevelFileInfo info = InspectLevelFile(path);
    // Seven tiles reach past both changes and lie in level 1's first two rows of five. Counts and
    // tile indexes agree only as long as no tile of another level comes in between.
    for (size_t i = 0; i < 7; ++i) {
      const auto jpeg = Payload(path, info, i);
      EXPECT_EQ(FrameOf(jpeg).components, i < 3 ? 3 : 1) << i;
    }
    // The luminance DC quantiser: 16 at quality 50, 3 at 90.
    auto dc = [](const std::vector<uint8_t>& jpeg) {
      // Walks the segments as FrameOf does, looking for the quantisation table marker 0xDB. Byte i
      // + 4 holds the table's precision and number, so i + 5 is its first entry, the DC one. -1
      // means no table was found.
      for (size_t i = 2; i + 5 < jpeg.size(); i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]))
        if (jpeg[i + 1] == 0xDB) return int(jpeg[i + 5]);
      return -1;
    };
    // Tiles 4 and 5 lie on either side of the quality change and are both grey already, so the
    // switch to grey can't account for the difference.
    EXPECT_EQ(dc(Payload(path, info, 4)), 16);
    EXPECT_EQ(dc(Payload(path, info, 5)), 3);
  }
}

// Levels are written side by side: each level's reports count its tiles
// from 1, and the front (what the window shows) is the lowest level not
// complete yet, ending on the last level.
TEST(BuildPyramid, ProgressCountsEachLevelAndFollowsTheFront) {
  const std::vector<int32_t> tiles{70, 20, 1};
  for (int jobs : {1, 3}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    TempFolder dir;
    TestHost host;
    Convert(dir, {.width = 1000, .height = 700}, 110, Compression::kJpeg, &host, jobs);
    EXPECT_EQ(host.startedTiles, 91);
    std::vector<int32_t> done(3, 0);
    int32_t front = 1;
    bool interleaved = false;
    for (size_t i = 0; i < host.reports.size(); ++i) {
      const TileProgress& p = host.reports[i];
      // The increment keeps the test's own tally for the level, so a skipped, repeated or
      // misordered count fails here.
      ASSERT_EQ(p.tilesDone, ++done[p.level - 1]);
      interleaved |= p.level == 2 && done[0] < tiles[0];
      while (front < 3 && done[front - 1] == tiles[front - 1]) ++front;
      // By now `front` has moved past the complete levels, so the report that finishes level 1
      // must already name a later one. It stops at 3, which keeps the last level in front even
      // when its only tile is done.
      ASSERT_EQ(p.frontLevel, front) << i;
      ASSERT_EQ(p.frontTilesDone, done[front - 1]);
      ASSERT_EQ(p.frontTileCount, tiles[front - 1]);
      ASSERT_EQ(p.levelCount, 3);
      ASSERT_EQ(p.allTilesDone, int64_t(i + 1));
      ASSERT_EQ(p.allTileCount, 91);
    }
    EXPECT_EQ(done, tiles);
    EXPECT_TRUE(interleaved);  // level 2 is written while level 1 is
    EXPECT_EQ(host.reports.back().frontLevel, 3);
    EXPECT_EQ(host.reports.back().frontTilesDone, 1);
  }
}

TEST(BuildPyramid, EightBitSourcesWriteTheirOwnColorTable) {
  TempFolder dir;
  ConversionRequest request;
  request.outputFolder = dir / "out";
  request.cellSize = 10;
  TestHost host;
  // The same request converts two files with different palettes: each gets its own.
  for (int shade : {0, 100}) {
    testing::WriteFile(
        dir / "src.bmp",
        MakeBmp({.width = 20, .height = 20, .bits = 8, .paletteEntry = [shade](int i) {
                   return Rgb{uint8_t(i), uint8_t(shade), 0};
                 }}));
    request.sourcePath = dir / "src.bmp";
    const ConversionResult result = BuildPyramid(request, host);
    EXPECT_EQ(result.colorTablePath, dir / "out/colorTable.txt");
    const auto bytes = ReadFile(dir / "out/colorTable.txt");
    const std::string text(bytes.begin(), bytes.end());
    // Entry 0 is red 0, green `shade`, blue 0.
    EXPECT_EQ(text.substr(0, text.find(',')), std::to_string(shade * 256 - 16777216));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
  }
}

TEST(BuildPyramid, RemovesOnlyDeeperLevelsOfAnOlderPyramid) {
  TempFolder dir;
  fs::create_directories(dir.path() / "out");
  const std::vector<uint8_t> level{'P', 'Y', 'R', '0', '3', 1, 2, 3};
  const std::vector<uint8_t> other{'h', 'e', 'l', 'l', 'o'};
  // The new pyramid ends at level 3, so 4, 5 and 12 must go. 07.pyr has the same bytes but stays,
  // as its leading zero makes it no level name.
  for (const char* name : {"1.pyr", "4.pyr", "5.pyr", "12.pyr", "07.pyr"})
    testing::WriteFile(dir.path() / "out" / name, level);
  // This file and the next each match in one respect only: 6.pyr has a level's name but other
  // content, notes.txt a level's content but another name. Both must stay.
  testing::WriteFile(dir.path() / "out/6.pyr", other);
  testing::WriteFile(dir.path() / "out/notes.txt", level);
  Convert(dir, {.width = 1000, .height = 700}, 110);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Snapshot(dir.path() / "out")) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"07.pyr", "1.pyr", "2.pyr", "3.pyr", "6.pyr",
                                             kSourceRecordName, "notes.txt"}));
  EXPECT_NE(ReadFile(dir / "out/1.pyr"), level);
}

// The window's folder chooser changes the current folder, also while a
// conversion runs: relative paths mean what they meant at its start.
TEST(BuildPyramid, RelativePathsKeepTheirMeaningWhenTheCurrentFolderChanges) {
  TempFolder dir;
  testing::WriteFile(dir / "src.bmp", MakeBmp({.width = 100, .height = 100}));
  // The current folder belongs to the whole process, so it is remembered here and put back for the
  // tests that follow.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  ConversionRequest request;
  request.sourcePath = "./src.bmp";
  request.outputFolder = "out";
  request.cellSize = 20;
  TestHost host;
  // Fires from the first reported tile on, while the run still has files to finish under "out".
  host.afterTile = [&](TestHost&) { fs::current_path(before); };
  BuildPyramid(request, host);
  // Repeated here for a run that returns without having reported a tile.
  fs::current_path(before);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Snapshot(dir.path() / "out")) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"1.pyr", "2.pyr", kSourceRecordName}));
  // The record holds the full path, without the "./" of the request.
  EXPECT_EQ(ReadSourceRecord(dir / "out")->path, dir / "src.bmp");
}

TEST(BuildPyramid, FailuresLeaveTheOutputFolderAsItWas) {
  const auto good = MakeBmp({.width = 50, .height = 50});
  auto broken = good;
  // Offset 28 is the low byte of the bits-per-pixel field: 14 bytes of file header, then 14 into
  // the info header.
  broken[28] = 64;
  const struct {
    const char* name;
    std::vector<uint8_t> source;  // empty: no source file at all
    const char* out;              // relative to the test folder
    const char* message;
  } cases[] = {
      {"missing source", {}, "out", "cannot open"},
      {"not a supported BMP", broken, "out", "64-bit BMP"},
      {"truncated BMP", {good.begin(), good.end() - 3}, "out", "truncated"},
      {"output is a file", good, "out/old.txt", "not a folder"},
      {"output under a file", good, "out/old.txt/deeper", "cannot create folder"},
      // One tile 70000 pixels wide: refused before anything is written.
      {"a tile JPEG cannot take", MakeBmp({.width = 70000, .height = 2}), "out", "65500 pixels"},
      {"a tile JPEG cannot take, new folder", MakeBmp({.width = 70000, .height = 2}),
       "out/new/deeper", "65500 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    fs::create_directories(dir.path() / "out");
    testing::WriteFile(dir.path() / "out/1.pyr", {'P', 'Y', 'R', '0', '3', 9});
    testing::WriteFile(dir.path() / "out/2.pyr", {'P', 'Y', 'R', '0', '3', 8});
    testing::WriteFile(dir.path() / "out/colorTable.txt", {'x'});
    testing::WriteFile(dir.path() / "out/old.txt", {'y'});
    if (!c.source.empty()) testing::WriteFile(dir.path() / "src.bmp", c.source);
    // Taken of the whole test folder, so a changed source file would show as well as a changed
    // output.
    const auto before = Snapshot(dir.path());

    ConversionRequest request;
    request.sourcePath = dir / "src.bmp";
    request.outputFolder = dir / c.out;
    request.cellSize = 110;
    TestHost host;
    try {
      BuildPyramid(request, host);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Looks for a part of the message only, and prints the full text when that part is absent.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Snapshot(dir.path()) == before);
  }
}

// A run that fails late in the pass, after tiles of every level were
// written, or while putting the files in place, undoes everything.
TEST(BuildPyramid, LateFailuresUndoTheEarlierLevels) {
  const struct {
    const char* name;
    int32_t stopInLevel;  // 0: no stop
    bool folderNamed2Pyr;
    bool cutSource;  // the source loses its pixels after the first tile
    int jobs;
    const char* message;
  } cases[] = {
      {"stopped in level 2", 2, false, false, 0, "stop"},
      {"stopped in the last level, at the end of the pass", 3, false, false, 0, "stop"},
      {"a folder where 2.pyr goes", 0, true, false, 0, "2.pyr: cannot create file"},
      {"source cut short during the pass, one encoder", 0, false, true, 1, "src.bmp: truncated"},
      {"source cut short during the pass, two encoders", 0, false, true, 2, "src.bmp: truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    fs::create_directories(dir.path() / "out");
    testing::WriteFile(dir.path() / "out/1.pyr", {'P', 'Y', 'R', '0', '3', 7});
    testing::WriteFile(dir.path() / "out/colorTable.txt", {'x'});
    if (c.folderNamed2Pyr) fs::create_directories(dir.path() / "out/2.pyr");
    testing::WriteFile(dir / "src.bmp", MakeBmp({.width = 1000, .height = 700, .bits = 8}));
    // Covers only the output folder, since some cases shorten the source beside it on purpose.
    const auto before = Snapshot(dir.path() / "out");

    ConversionRequest request;
    request.sourcePath = dir / "src.bmp";
    request.outputFolder = dir / "out";
    request.cellSize = 110;
    TestHost host;
    host.afterTile = [&](TestHost& h) {
      // Levels count from 1, so a stopInLevel of 0 never matches. Level 3 has a single tile, so
      // its first report is also its last.
      if (h.reports.back().level == c.stopInLevel && h.reports.back().tilesDone == 1) {
        throw Error("stop");
      }
      // Rows 0-109 are read by now, and at most a few bands more.
      if (c.cutSource && h.reports.size() == 1) fs::resize_file(dir / "src.bmp", 1078 + 1000 * 200);
    };
    try {
      BuildPyramid(request, host,
                   {.jobs = c.jobs,
                    .makeCoder = {},
                    .waitForFolder = true,
                    .replaceOtherSource = false,
                    .commitHook = {}});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The report that threw must be the last one: no tile is reported after the stop.
    if (c.stopInLevel > 0) {
      EXPECT_EQ(host.reports.back().level, c.stopInLevel);
    }
    EXPECT_TRUE(Snapshot(dir.path() / "out") == before);
  }
}

}  // namespace
}  // namespace bmp2pyr
