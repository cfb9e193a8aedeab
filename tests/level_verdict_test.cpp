// pyrtool info (InspectLevelFile) and the reader (Pyramid::Open), which
// extract and pyrview use, call the same levels valid: over the fuzz corpora
// and over crafted levels at the edges of the grid rule.
#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <string_view>

#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "pyramid/level_format.h"
#include "pyramid/level_inspector.h"
#include "pyramid/pyramid_reader.h"
#include "tests/bmp_fixture.h"
#include "tests/pyramid_fixture.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;

struct Verdicts {
  int valid = 0;
  int invalid = 0;
};

// Checks every level file of `folder` both ways, at both depths.
Verdicts ExpectVerdictsAgree(const std::string& folder) {
  Verdicts v;
  for (const InspectDepth depth : {InspectDepth::kPayloads, InspectDepth::kIndex}) {
    const Pyramid pyramid = Pyramid::Open(folder, depth);
    for (const PyramidLevel& level : pyramid.levels()) {
      bool inspected = false;
      try {
        inspected = InspectLevelFile(level.path, depth).valid();
      } catch (const Error&) {
      }
      EXPECT_EQ(level.valid(), inspected)
          << level.path << (level.valid() ? "" : ": " + level.problems.front());
      if (level.valid()) {
        EXPECT_GT(level.layout.columns, 0) << level.path;
      }
      ++(inspected ? v.valid : v.invalid);
    }
  }
  return v;
}

// The input split before every "PYR03" into level files 1.pyr, 2.pyr ...,
// as the level reader's fuzz target does.
void WriteLevels(const fs::path& folder, std::string_view bytes) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  size_t start = 0;
  for (int level = 1; level <= 6 && start < bytes.size(); ++level) {
    size_t next = bytes.find("PYR03", start + 1);
    if (next == std::string_view::npos || level == 6) next = bytes.size();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    testing::WriteFile(folder / LevelFileName(level), std::vector<uint8_t>(p + start, p + next));
    start = next;
  }
  if (bytes.empty()) testing::WriteFile(folder / LevelFileName(1), {});
}

TEST(LevelVerdict, FuzzCorporaAgree) {
  testing::TempFolder dir;
  Verdicts total;
  for (const char* corpus : {"info_fuzz", "level_reader_fuzz"}) {
    const fs::path path = fs::path(BMP2PYR_FUZZ_CORPUS) / corpus;
    ASSERT_TRUE(fs::is_directory(path)) << path;
    for (const auto& entry : fs::directory_iterator(path)) {
      SCOPED_TRACE(entry.path().string());
      const auto bytes = testing::ReadFile(entry.path());
      WriteLevels(dir.path() / "pyr", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      const Verdicts v = ExpectVerdictsAgree(dir / "pyr");
      total.valid += v.valid;
      total.invalid += v.invalid;
    }
  }
  // The corpora hold both kinds, or the agreement says little.
  EXPECT_GT(total.valid, 50);
  EXPECT_GT(total.invalid, 50);
}

// A level file of the given header fields, with the index made from the
// payloads; `trailing` bytes after them.
std::vector<uint8_t> LevelBytes(int32_t width, int32_t height, uint16_t edge,
                                Compression compression,
                                const std::vector<std::vector<uint8_t>>& payloads,
                                size_t trailing = 0) {
  LevelHeader h;
  h.levelWidth = width;
  h.levelHeight = height;
  h.tileEdge = edge;
  h.compression = compression;
  h.dataStart = LevelDataStart(static_cast<int32_t>(payloads.size()), compression);
  std::vector<int32_t> ends;
  std::vector<uint8_t> body;
  for (const auto& p : payloads) {
    body.insert(body.end(), p.begin(), p.end());
    ends.push_back(h.dataStart + static_cast<int32_t>(body.size()));
  }
  // Header, index, the kind table's zeros up to the data start, payloads.
  const auto head = h.Encode();
  const std::vector<uint8_t> index = EncodeTileIndex(ends);
  std::vector<uint8_t> bytes(static_cast<size_t>(h.dataStart) + body.size() + trailing, 0);
  std::memcpy(bytes.data(), head.data(), head.size());
  if (!index.empty()) std::memcpy(bytes.data() + IndexEntryOffset(0), index.data(), index.size());
  if (!body.empty()) std::memcpy(bytes.data() + h.dataStart, body.data(), body.size());
  return bytes;
}

TEST(LevelVerdict, CraftedLevelsAgree) {
  const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xD9};  // all the payload check reads
  const std::vector<uint8_t> none;
  const auto tiles = [&](std::initializer_list<bool> with_pixels) {
    std::vector<std::vector<uint8_t>> out;
    for (const bool p : with_pixels) out.push_back(p ? jpeg : none);
    return out;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    bool valid;
  } cases[] = {
      {"2 x 2", LevelBytes(20, 20, 10, Compression::kJpeg, tiles({1, 1, 1, 1})), true},
      {"extra empty column",
       LevelBytes(20, 20, 10, Compression::kSelect, tiles({1, 1, 0, 1, 1, 0})), true},
      {"extra column with pixels",
       LevelBytes(20, 20, 10, Compression::kJpeg, tiles({1, 1, 0, 1, 1, 1})), false},
      {"extra column after a partial tile",
       LevelBytes(25, 20, 10, Compression::kJpeg, tiles({1, 1, 1, 0, 1, 1, 1, 0})), false},
      {"wrong tile count", LevelBytes(20, 20, 10, Compression::kJpeg, tiles({1, 1, 1})), false},
      {"one lzw tile, edge cut to 16 bits",
       LevelBytes(70000, 10, 70000 & 0xFFFF, Compression::kLzw, tiles({0})), true},
      {"bytes after the last tile",
       LevelBytes(20, 20, 10, Compression::kJpeg, tiles({1, 1, 1, 1}), 3), false},
  };
  testing::TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "pyr");
    fs::create_directories(dir.path() / "pyr");
    testing::WriteFile(dir.path() / "pyr" / LevelFileName(1), c.file);
    const Verdicts v = ExpectVerdictsAgree(dir / "pyr");
    EXPECT_EQ(v.valid > 0, c.valid);
  }
  // What the converter writes, extra columns and rows of empty tiles
  // included (321 x 241, cell 20: levels 2 and 3), is valid for both.
  const std::string converted =
      testing::MakePyramid(dir / "conv", {.width = 321, .height = 241}, 20);
  const Verdicts v = ExpectVerdictsAgree(converted);
  EXPECT_EQ(v.invalid, 0);
  EXPECT_EQ(v.valid, 2 * 4);
}

}  // namespace
}  // namespace bmp2pyr
