/*
 * Turns a whole archive held in memory into maps keyed by tile id, so a test can compare tiles
 * without knowing the layout. ReadPmtiles takes section positions and counts from the fixed
 * header, then walks the root directory and recurses into leaves, filling one shared result.
 * Malformed input that the checks catch throws std::runtime_error.
 */
#pragma once

// A PMTiles v3 reader for the tests, written from the format's description
// apart from the exporter: header, root and leaf directories (uncompressed),
// every tile id's bytes.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bmp2pyr::testing {

struct PmtilesArchive {
  uint64_t addressedTiles = 0, tileEntries = 0, tileContents = 0;
  int minZoom = 0, maxZoom = 0;
  std::map<uint64_t, std::vector<uint8_t>> tiles;  // by tile id
  std::map<uint64_t, uint64_t> offsets;            // where each tile's bytes lie in the data
};

// Starts at the highest byte and shifts down, so bytes 34 12 (hex) give 0x1234. A size above 8
// would push the top bytes out of the result.
inline uint64_t LittleEndian(const std::vector<uint8_t>& bytes, size_t at, int size) {
  if (at + size_t(size) > bytes.size()) throw std::runtime_error("past the end");
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes[at + size_t(i)];
  return v;
}

inline PmtilesArchive ReadPmtiles(const std::vector<uint8_t>& file) {
  if (file.size() < 127 || std::string(file.begin(), file.begin() + 7) != "PMTiles" ||
      file[7] != 3) {
    throw std::runtime_error("no PMTiles v3 header");
  }
  const auto u64 = [&](size_t at) { return LittleEndian(file, at, 8); };
  const uint64_t root = u64(8), root_length = u64(16);
  const uint64_t leaves = u64(40), data = u64(56);
  if (file[97] != 1) throw std::runtime_error("directories compressed");
  PmtilesArchive archive;
  archive.addressedTiles = u64(72);
  archive.tileEntries = u64(80);
  archive.tileContents = u64(88);
  archive.minZoom = file[100];
  archive.maxZoom = file[101];

  // A std::function because the lambda calls itself for leaves; p and end are local, so each level
  // keeps its own cursor.
  const std::function<void(uint64_t, uint64_t)> directory = [&](uint64_t at, uint64_t length) {
    size_t p = size_t(at);
    const size_t end = size_t(at + length);
    const auto varint = [&] {
      uint64_t v = 0;
      for (int shift = 0;; shift += 7) {
        if (p >= end || shift > 63) throw std::runtime_error("bad varint");
        const uint8_t b = file[p++];
        // Low seven bits come first: bytes AC 02 (hex) give 44 + (2 << 7) = 300.
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
      }
    };
    const uint64_t n = varint();
    std::vector<uint64_t> ids(n), runs(n), lengths(n), offsets(n);
    uint64_t id = 0;
    // Ids are stored as differences: 5, 2 become 5, 7.
    for (auto& i : ids) i = id += varint();
    for (auto& r : runs) r = varint();
    for (auto& l : lengths) l = varint();
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t v = varint();
      // Zero means directly after the previous entry; other values are the offset plus one. With
      // lengths 100 and 40, stored 1, 0 give offsets 0, 100.
      offsets[i] = v == 0 && i > 0 ? offsets[i - 1] + lengths[i - 1] : v - 1;
    }
    for (uint64_t i = 0; i < n; ++i) {
      // A run of zero marks a leaf directory, whose offset counts from the leaf section, not the
      // tile data.
      if (runs[i] == 0) {
        directory(leaves + offsets[i], lengths[i]);
        continue;
      }
      const size_t from = size_t(data + offsets[i]);
      if (from + lengths[i] > file.size()) throw std::runtime_error("tile past the end");
      // Consecutive ids in a run share the same bytes and offset.
      for (uint64_t r = 0; r < runs[i]; ++r) {
        archive.tiles[ids[i] + r].assign(file.begin() + long(from),
                                         file.begin() + long(from + lengths[i]));
        archive.offsets[ids[i] + r] = offsets[i];
      }
    }
  };
  directory(root, root_length);
  return archive;
}

}  // namespace bmp2pyr::testing
