#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pyramid/level_inspector.h"

namespace bmp2pyr {

// One "N.pyr" of a folder, read back and checked.
struct InspectedLevel {
  int number = 0;  // N
  std::string path;
  // The level's own check; none when the file cannot be read or is not a
  // level file at all (then `unreadable` says why).
  std::optional<LevelFileInfo> info;
  std::string unreadable;

  bool valid() const { return info && info->valid(); }
};

// A whole pyramid read back and checked: every level, and whether the levels
// make one pyramid.
struct PyramidInfo {
  std::string folder;
  std::vector<InspectedLevel> levels;  // by ascending number
  // What is wrong with the pyramid as a whole, beyond its levels' own
  // problems: a level number missing between 1 and the last, a level that
  // does not follow level 1 by the converter's plan (PlanPyramid: each level
  // half the one before, the same tile edge, colour mode and compression,
  // the pyramid ending at its first one-tile level), a colour table missing
  // or not of its form beside 8-bit palette levels.
  std::vector<std::string> problems;
  // Things to know that make nothing invalid (a pending commit, a colour
  // table beside 24-bit levels), each once.
  std::vector<std::string> warnings;

  // No problem, and every level valid.
  bool valid() const;
  // True when some level holds a kind of tile with pixels (jpeg, select):
  // an lzw or rle pyramid is valid without any.
  bool hasPixels() const;
};

// Checks every level file of `folder` to `depth` (InspectLevelFile) and the
// levels against each other: one pyramid, as Pyramid::Open reads one, so a
// commit in progress is waited for (a few milliseconds; 2 s at most for a
// record a dead writer left). Without `keep_tiles` each level's tile list is
// dropped once checked, so memory does not grow with the pyramid. Throws
// Error "<folder>: ..." when the folder cannot be listed or holds no level
// file.
PyramidInfo InspectPyramid(const std::string& folder, InspectDepth depth = InspectDepth::kPayloads,
                           bool keep_tiles = false);

}  // namespace bmp2pyr
