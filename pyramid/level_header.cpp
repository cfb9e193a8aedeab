/*
 * Converts a level header between its struct and its 22 stored bytes, and fills one in for a
 * planned grid. MakeLevelHeader scales the sizes down and asks LevelDataStart where the payloads
 * begin; Encode then writes the fields in file order. Decode goes the other way by fixed offsets
 * and checks nothing but length and magic.
 */
#include "pyramid/level_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_cursor.h"

namespace bmp2pyr {
std::array<uint8_t, kLevelHeaderBytes> LevelHeader::Encode() const {
  std::vector<uint8_t> bytes(kLevelMagic, kLevelMagic + 5);
  AppendI32(bytes, levelWidth);
  AppendI32(bytes, levelHeight);
  AppendU8(bytes, static_cast<uint8_t>(colorMode));
  AppendU16(bytes, tileEdge);
  AppendU8(bytes, static_cast<uint8_t>(compression));
  AppendU8(bytes, reservedFlag);
  AppendI32(bytes, dataStart);
  std::array<uint8_t, kLevelHeaderBytes> h{};
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

std::optional<LevelHeader> LevelHeader::Decode(std::span<const uint8_t> bytes) {
  // The length comes first, so neither memcmp nor the loads below read past the span.
  if (bytes.size() < kLevelHeaderBytes || std::memcmp(bytes.data(), kLevelMagic, 5) != 0) {
    return std::nullopt;
  }
  const uint8_t* p = bytes.data();
  LevelHeader h;
  h.levelWidth = LoadI32(p + 5);
  h.levelHeight = LoadI32(p + 9);
  h.colorMode = static_cast<ColorMode>(p[13]);
  // Offset 14 is the 5 + 4 + 4 + 1 bytes Encode appends before it; the offsets must move with that
  // order.
  h.tileEdge = LoadU16(p + 14);
  h.compression = static_cast<Compression>(p[16]);
  h.reservedFlag = p[17];
  h.dataStart = LoadI32(p + 18);
  return h;
}

int32_t LevelDataStart(int32_t tile_count, Compression compression) {
  // ComputeGrid keeps tile_count small enough for this to fit.
  return kLevelHeaderBytes + 4 * tile_count +
         (compression == Compression::kSelect ? tile_count : 0);
}

LevelHeader MakeLevelHeader(int32_t image_width, int32_t image_height, const LevelGrid& grid,
                            ColorMode color_mode, Compression compression) {
  LevelHeader h;
  h.levelWidth = image_width / grid.levelScale;
  h.levelHeight = image_height / grid.levelScale;
  h.colorMode = color_mode;
  h.tileEdge = static_cast<uint16_t>(grid.cellSize / grid.levelScale);
  h.compression = compression;
  h.dataStart = LevelDataStart(grid.tileCount, compression);
  return h;
}

}  // namespace bmp2pyr
