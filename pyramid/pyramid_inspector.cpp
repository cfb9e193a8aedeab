#include "pyramid/pyramid_inspector.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>
#include <thread>
#include <utility>

#include "platform/commit_record.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "pyramid/color_table.h"
#include "pyramid/level_format.h"
#include "pyramid/level_grid.h"
#include "pyramid/pyramid_reader.h"

namespace bmp2pyr {
namespace {

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

const char* ColorModeText(ColorMode mode) {
  return mode == ColorMode::kPalette8 ? "8-bit palette" : "24-bit";
}

// The level the others are measured against: the first whose header has a
// size. Level 1 when it is sound; a later one stands in for a pyramid that
// has lost it (the gap is a problem of its own).
const InspectedLevel* BaseLevel(const PyramidInfo& p) {
  for (const InspectedLevel& level : p.levels) {
    if (level.info && level.info->header.levelWidth > 0 && level.info->header.levelHeight > 0) {
      return &level;
    }
  }
  return nullptr;
}

void CheckLevelFollows(const InspectedLevel& level, const InspectedLevel& base,
                       const LevelHeader& want, int64_t want_tiles,
                       std::vector<std::string>& problems) {
  const LevelHeader& h = level.info->header;
  const LevelHeader& b = base.info->header;
  const std::string name = LevelFileName(level.number);
  const std::string base_name = LevelFileName(base.number);
  if (h.levelWidth != want.levelWidth || h.levelHeight != want.levelHeight) {
    problems.push_back(name + " is " + SizeText(h.levelWidth, h.levelHeight) +
                       " where the pyramid of " + base_name + " has " +
                       SizeText(want.levelWidth, want.levelHeight) +
                       " (each level half the one before)");
  } else if (h.tileEdge != want.tileEdge) {
    problems.push_back(name + " has tile edge " + std::to_string(h.tileEdge) +
                       " where the pyramid of " + base_name + " has " +
                       std::to_string(want.tileEdge));
  } else if (want_tiles > 0 && level.info->tileCount != want_tiles) {
    problems.push_back(name + " has " + std::to_string(level.info->tileCount) +
                       " tiles where the pyramid of " + base_name + " has " +
                       std::to_string(want_tiles));
  }
  if (h.colorMode != b.colorMode) {
    problems.push_back(name + " is " + ColorModeText(h.colorMode) + " where " + base_name + " is " +
                       ColorModeText(b.colorMode));
  }
  if (h.compression != b.compression) {
    problems.push_back(name + " has compression " + std::to_string(int(h.compression)) + " where " +
                       base_name + " has " + std::to_string(int(b.compression)));
  }
}

// Compares every level after `base` with the level the converter would
// have written there (PlanPyramid), and returns how many levels that
// pyramid has; 0 when that cannot be told.
int CheckLevelsFollow(const PyramidInfo& p, const InspectedLevel& base,
                      std::vector<std::string>& problems) {
  const LevelHeader& b = base.info->header;
  // The image size as far as the base level tells it: exact for level 1;
  // for a later level the sizes of the levels below it come out the same
  // (floor division by a power of two twice is one floor division), their
  // tile counts not always.
  const int64_t scale = LevelScale(base.number);
  const int64_t width = int64_t{b.levelWidth} * scale;
  const int64_t height = int64_t{b.levelHeight} * scale;
  std::vector<LevelGrid> plan;
  // A one-tile level ends the pyramid; a tiled one stores the entered cell
  // size as its tile edge.
  if (base.info->tileCount > 1 && width <= INT32_MAX && height <= INT32_MAX) {
    try {
      plan = PlanPyramid(static_cast<int32_t>(width), static_cast<int32_t>(height), b.tileEdge);
    } catch (const Error&) {
      return 0;  // more tiles than a level holds: the level's own check says so
    }
  } else if (base.info->tileCount > 1) {
    return 0;
  }
  const int last = plan.empty() ? base.number : static_cast<int>(plan.size());
  for (const InspectedLevel& level : p.levels) {
    if (level.number <= base.number || !level.info) continue;
    if (level.number > last) {
      problems.push_back(LevelFileName(level.number) + " is past the pyramid of " +
                         LevelFileName(base.number) + ", which ends at level " +
                         std::to_string(last) + " (its first one-tile level)");
      continue;
    }
    const LevelGrid& grid = plan[static_cast<size_t>(level.number - 1)];
    const LevelHeader want =
        MakeLevelHeader(static_cast<int32_t>(width), static_cast<int32_t>(height), grid,
                        b.colorMode, b.compression);
    CheckLevelFollows(level, base, want, base.number == 1 ? grid.tileCount : 0, problems);
  }
  return last;
}

// The colour table beside palette levels must be there and of its form;
// beside 24-bit levels it is a leftover.
void CheckColorTable(PyramidInfo& p) {
  bool palette = false, rgb = false;
  for (const InspectedLevel& level : p.levels) {
    if (!level.info) continue;
    palette = palette || level.info->header.colorMode == ColorMode::kPalette8;
    rgb = rgb || level.info->header.colorMode == ColorMode::kRgb24;
  }
  const std::string path = PathIn(p.folder, kColorTableName);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (palette) {
      p.problems.push_back(std::string(kColorTableName) +
                           " is missing (the levels are 8-bit palette)");
    }
    return;
  }
  if (!palette) {
    if (rgb) {
      p.warnings.push_back(std::string(kColorTableName) +
                           " lies beside 24-bit levels: it is left from another pyramid");
    }
    return;
  }
  try {
    const ReadableFile file = ReadableFile::Open(path);
    const uint64_t size = file.Size();
    std::string text(static_cast<size_t>(std::min<uint64_t>(size, kMaxColorTableBytes)), '\0');
    file.ReadExactAt(0, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    if (size > kMaxColorTableBytes || !IsColorTableText(text)) {
      p.problems.push_back(std::string(kColorTableName) + " (" + std::to_string(size) +
                           " bytes) is not a colour table of 32 lines of 8 entries");
    }
  } catch (const Error& e) {
    p.problems.push_back(std::string(kColorTableName) + ": " + e.detail());
  }
}

}  // namespace

bool PyramidInfo::valid() const {
  return problems.empty() && std::all_of(levels.begin(), levels.end(),
                                         [](const InspectedLevel& l) { return l.valid(); });
}

bool PyramidInfo::hasPixels() const {
  return std::any_of(levels.begin(), levels.end(), [](const InspectedLevel& l) {
    return l.info && HasTileEncoder(l.info->header.compression);
  });
}

namespace {

PyramidInfo InspectAsItIs(const std::string& folder, InspectDepth depth, bool keep_tiles) {
  PyramidInfo p;
  p.folder = folder;
  const std::vector<int> numbers = LevelNumbersIn(folder);
  if (numbers.empty()) throw Error(folder, "no level files (1.pyr, 2.pyr ...) in this folder");
  for (const int number : numbers) {
    InspectedLevel& level = p.levels.emplace_back();
    level.number = number;
    level.path = LevelFilePath(folder, number);
    try {
      level.info = InspectLevelFile(level.path, depth);
    } catch (const Error& e) {
      level.unreadable = e.file() == level.path ? e.detail() : e.what();
      continue;
    }
    if (!keep_tiles) level.info->tiles = {};
    for (const std::string& w : level.info->warnings) {
      if (std::find(p.warnings.begin(), p.warnings.end(), w) == p.warnings.end()) {
        p.warnings.push_back(w);
      }
    }
  }

  std::vector<std::string> follow;
  const InspectedLevel* base = BaseLevel(p);
  int last = numbers.back();
  if (base) last = std::max(last, CheckLevelsFollow(p, *base, follow));
  for (int n = 1; n <= last; ++n) {
    if (!std::binary_search(numbers.begin(), numbers.end(), n)) {
      p.problems.push_back("level " + std::to_string(n) + " is missing (no " + LevelFileName(n) +
                           ")");
    }
  }
  p.problems.insert(p.problems.end(), follow.begin(), follow.end());
  CheckColorTable(p);
  return p;
}

// The identity (device, inode) of each level file the folder names now; a
// commit renames new files onto those names.
std::vector<std::pair<uint64_t, uint64_t>> LevelIdentities(const std::string& folder) {
  std::vector<std::pair<uint64_t, uint64_t>> ids;
  for (const int number : LevelNumbersIn(folder)) {
    struct stat st;
    if (::stat(LevelFilePath(folder, number).c_str(), &st) != 0) st = {};
    ids.emplace_back(uint64_t(st.st_dev), uint64_t(st.st_ino));
  }
  return ids;
}

}  // namespace

PyramidInfo InspectPyramid(const std::string& folder, InspectDepth depth, bool keep_tiles) {
  // As Pyramid::Open reads: while no commit is pending, and again when a
  // level file was replaced meanwhile, so that the check is of one pyramid,
  // never of a commit half done. A record that stays beyond the patience
  // belongs to a writer that died: then the levels are checked as they are
  // (and say that a commit is pending).
  constexpr auto kPatience = std::chrono::seconds(2);
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= give_up;
    if (late || !HasPendingCommit(folder)) {
      const auto before = LevelIdentities(folder);
      PyramidInfo p = InspectAsItIs(folder, depth, keep_tiles);
      if (late || (!HasPendingCommit(folder) && LevelIdentities(folder) == before)) return p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace bmp2pyr
