#pragma once

// The PMTiles version 3 archive in one place: the 127-byte header, the
// directories and the tile ids. An archive is
//   header (127 bytes) | root directory | metadata | leaf directories | tiles
// in any order but the header first, with header and root directory within
// the first 16384 bytes, so a client gets both in one request. Integers are
// little-endian.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace bmp2pyr {

inline constexpr int kPmtilesHeaderBytes = 127;
// Header and root directory together fit in this many bytes.
inline constexpr int kPmtilesRootReach = 16384;

enum class PmtilesCompression : uint8_t { kUnknown = 0, kNone = 1, kGzip = 2 };
enum class PmtilesTileType : uint8_t { kUnknown = 0, kMvt = 1, kPng = 2, kJpeg = 3 };

// A directory entry. RunLength > 0: the tile bytes at `offset` (from the
// tile data's start), `length` > 0 of them, answer tile ids tileId ..
// tileId + runLength - 1. RunLength 0: a leaf directory at `offset` (from
// the leaf directories' start) whose first tile id is tileId.
struct PmtilesEntry {
  uint64_t tileId = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t runLength = 0;
};

// The header's fields, at the offsets of its layout:
//   0 "PMTiles" | 7 version 3 | 8 root offset | 16 root length |
//   24 metadata offset | 32 metadata length | 40 leaves offset |
//   48 leaves length | 56 tile data offset | 64 tile data length |
//   72 addressed tiles | 80 tile entries | 88 tile contents | 96 clustered |
//   97 internal compression | 98 tile compression | 99 tile type |
//   100 min zoom | 101 max zoom | 102 min lon, 106 min lat, 110 max lon,
//   114 max lat (degrees * 10^7, int32) | 118 centre zoom | 119 centre lon |
//   123 centre lat
struct PmtilesHeader {
  uint64_t rootOffset = 0, rootLength = 0;
  uint64_t metadataOffset = 0, metadataLength = 0;
  uint64_t leavesOffset = 0, leavesLength = 0;
  uint64_t tileDataOffset = 0, tileDataLength = 0;
  uint64_t addressedTiles = 0, tileEntries = 0, tileContents = 0;
  bool clustered = false;
  PmtilesCompression internalCompression = PmtilesCompression::kNone;
  PmtilesCompression tileCompression = PmtilesCompression::kNone;
  PmtilesTileType tileType = PmtilesTileType::kUnknown;
  uint8_t minZoom = 0, maxZoom = 0;
  int32_t minLonE7 = 0, minLatE7 = 0, maxLonE7 = 0, maxLatE7 = 0;
  uint8_t centerZoom = 0;
  int32_t centerLonE7 = 0, centerLatE7 = 0;

  std::array<uint8_t, kPmtilesHeaderBytes> Encode() const;
};

// The id of tile x, y of zoom z: the tiles of every lower zoom, then the
// tile's position along the Hilbert curve over zoom z's 2^z x 2^z grid.
// Requires z <= 31 and x, y < 2^z.
uint64_t PmtilesTileId(int z, uint64_t x, uint64_t y);

// A directory's bytes, uncompressed: the entry count, then the tile ids
// (each as the step from the one before), the run lengths, the lengths and
// the offsets (0 when the entry follows the one before, else offset + 1),
// each column of varints in turn. Requires at least one entry, by tile id.
std::vector<uint8_t> EncodePmtilesDirectory(std::span<const PmtilesEntry> entries);

// The root directory and the leaf directories (back to back) for
// `entries`: all in the root when its bytes fit `root_limit`, else in
// leaves of equal entry counts, as few as keep the root of their pointers
// within the limit.
struct PmtilesDirectories {
  std::vector<uint8_t> root;
  std::vector<uint8_t> leaves;
};
PmtilesDirectories BuildPmtilesDirectories(std::span<const PmtilesEntry> entries,
                                           size_t root_limit);

}  // namespace bmp2pyr
