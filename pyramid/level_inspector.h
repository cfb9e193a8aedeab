#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmp2pyr {

// What a level file holds, read back and checked: for pyrtool info and for
// tests of the writer.
struct LevelFileInfo {
  int32_t levelWidth = 0;
  int32_t levelHeight = 0;
  uint8_t colorMode = 0;
  uint16_t tileEdge = 0;
  uint8_t compressionKind = 0;
  uint8_t reservedFlag = 0;
  int32_t dataStart = 0;
  uint64_t fileSize = 0;
  int64_t tileCount = 0;  // derived from the data start

  struct Tile {
    int64_t offset = 0;  // where the payload starts
    int64_t size = 0;
    uint8_t kind = 0;    // from the tile kind table (kind 3 files), else 0
  };
  std::vector<Tile> tiles;

  // Everything found wrong with the file; empty when it is valid: the index
  // never decreases, the last end offset is the file's length, every
  // non-empty payload starts with a JPEG SOI marker and ends with EOI.
  std::vector<std::string> problems;
  bool valid() const { return problems.empty(); }
};

// Reads and checks the level file at `path`. Throws Error when the file
// cannot be read or is not a level file at all (shorter than its header or
// without the "PYR03" magic); anything else wrong lands in `problems`.
LevelFileInfo InspectLevelFile(const std::string& path);

}  // namespace bmp2pyr
