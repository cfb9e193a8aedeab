#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "pyramid/level_format.h"

namespace bmp2pyr {

// What a level file holds, read back and checked: for pyrtool info and for
// tests of the writer.
struct LevelFileInfo {
  LevelHeader header;
  uint64_t fileSize = 0;
  int64_t tileCount = 0;  // derived from the data start

  struct Tile {
    int64_t offset = 0;  // where the payload starts
    int64_t size = 0;
    uint8_t kind = 0;  // from the tile kind table (kind 3 files), else 0
  };
  std::vector<Tile> tiles;
  // The tile grid (FindLevelLayout); 0 x 0 when none fits.
  LevelLayout layout;

  // Everything found wrong with the file; empty when it is valid: every
  // header field within the format, the tiles making a grid of the level
  // (FindLevelLayout), the index never decreasing, the last end offset the
  // file's length, every non-empty payload starting with a JPEG SOI marker
  // and ending with EOI.
  std::vector<std::string> problems;
  bool valid() const { return problems.empty(); }
  // Things to know that do not make the file invalid (a pending commit).
  std::vector<std::string> warnings;
};

// How much of a level file an inspection reads.
enum class InspectDepth {
  kPayloads,  // everything above
  kDecode,    // that, and every payload of a grid tile decoded: it must be
              // a JPEG stream of its tile's size (pyrtool info --deep)
  kIndex,     // header and index only: no read of the payloads' first and
              // last bytes, which costs two reads a tile (a viewer opens
              // with this and checks the payloads in the background)
};

// Reads and checks the level file at `path`. Throws Error when the file
// cannot be read or is not a level file at all (shorter than its header or
// without the "PYR03" magic); anything else wrong lands in `problems`.
LevelFileInfo InspectLevelFile(const std::string& path,
                               InspectDepth depth = InspectDepth::kPayloads);
// The same for a level file already open (named by its path()), so that
// what is checked is the very file the caller goes on reading.
// With `ends`, also the index as stored there: tile i's end offset,
// unchecked (a reader keeps it, 4 bytes a tile, to find payloads without
// reading the index again; pyrtool info does without).
LevelFileInfo InspectLevelFile(const ReadableFile& file,
                               InspectDepth depth = InspectDepth::kPayloads,
                               std::vector<int32_t>* ends = nullptr);

}  // namespace bmp2pyr
