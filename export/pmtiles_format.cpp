#include "export/pmtiles_format.h"

#include <cassert>
#include <cstring>

namespace bmp2pyr {
namespace {

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutI32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void AppendVarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// The leaf entries that start at `first`, encoded, for leaves of `per_leaf`.
PmtilesDirectories Split(std::span<const PmtilesEntry> entries, size_t per_leaf) {
  PmtilesDirectories d;
  std::vector<PmtilesEntry> pointers;
  for (size_t first = 0; first < entries.size(); first += per_leaf) {
    const size_t count = std::min(per_leaf, entries.size() - first);
    const std::vector<uint8_t> leaf = EncodePmtilesDirectory(entries.subspan(first, count));
    pointers.push_back(
        {entries[first].tileId, d.leaves.size(), static_cast<uint32_t>(leaf.size()), 0});
    d.leaves.insert(d.leaves.end(), leaf.begin(), leaf.end());
  }
  d.root = EncodePmtilesDirectory(pointers);
  return d;
}

}  // namespace

std::array<uint8_t, kPmtilesHeaderBytes> PmtilesHeader::Encode() const {
  std::array<uint8_t, kPmtilesHeaderBytes> h{};
  std::memcpy(h.data(), "PMTiles", 7);
  h[7] = 3;
  PutU64(&h[8], rootOffset);
  PutU64(&h[16], rootLength);
  PutU64(&h[24], metadataOffset);
  PutU64(&h[32], metadataLength);
  PutU64(&h[40], leavesOffset);
  PutU64(&h[48], leavesLength);
  PutU64(&h[56], tileDataOffset);
  PutU64(&h[64], tileDataLength);
  PutU64(&h[72], addressedTiles);
  PutU64(&h[80], tileEntries);
  PutU64(&h[88], tileContents);
  h[96] = clustered ? 1 : 0;
  h[97] = static_cast<uint8_t>(internalCompression);
  h[98] = static_cast<uint8_t>(tileCompression);
  h[99] = static_cast<uint8_t>(tileType);
  h[100] = minZoom;
  h[101] = maxZoom;
  PutI32(&h[102], minLonE7);
  PutI32(&h[106], minLatE7);
  PutI32(&h[110], maxLonE7);
  PutI32(&h[114], maxLatE7);
  h[118] = centerZoom;
  PutI32(&h[119], centerLonE7);
  PutI32(&h[123], centerLatE7);
  return h;
}

uint64_t PmtilesTileId(int z, uint64_t x, uint64_t y) {
  assert(z >= 0 && z <= 31);
  // (4^z - 1) / 3 tiles lie on the zooms below.
  const uint64_t below = ((uint64_t{1} << (2 * z)) - 1) / 3;
  uint64_t d = 0;
  for (uint64_t s = (uint64_t{1} << z) / 2; s > 0; s /= 2) {
    const uint64_t rx = (x & s) ? 1 : 0;
    const uint64_t ry = (y & s) ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    // Turn the quadrant so the curve continues; only the bits below s are
    // read from here on, so the wrap of s - 1 - x past them does not matter.
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - x;
        y = s - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return below + d;
}

std::vector<uint8_t> EncodePmtilesDirectory(std::span<const PmtilesEntry> entries) {
  assert(!entries.empty());
  std::vector<uint8_t> out;
  AppendVarint(out, entries.size());
  uint64_t last_id = 0;
  for (const PmtilesEntry& e : entries) {
    AppendVarint(out, e.tileId - last_id);
    last_id = e.tileId;
  }
  for (const PmtilesEntry& e : entries) AppendVarint(out, e.runLength);
  for (const PmtilesEntry& e : entries) AppendVarint(out, e.length);
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool follows =
        i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length;
    AppendVarint(out, follows ? 0 : entries[i].offset + 1);
  }
  return out;
}

PmtilesDirectories BuildPmtilesDirectories(std::span<const PmtilesEntry> entries,
                                           size_t root_limit) {
  PmtilesDirectories d;
  d.root = EncodePmtilesDirectory(entries);
  if (d.root.size() <= root_limit) return d;
  // Leaves of 4096 entries keep a leaf a request of a few tens of KiB; more
  // per leaf only when the root of their pointers would not fit.
  for (size_t per_leaf = 4096;; per_leaf *= 2) {
    d = Split(entries, per_leaf);
    if (d.root.size() <= root_limit) return d;
  }
}

}  // namespace bmp2pyr
