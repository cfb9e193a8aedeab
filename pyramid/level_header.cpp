#include "pyramid/level_header.h"

#include <cstring>

#include "platform/byte_cursor.h"

namespace bmp2pyr {
namespace {

void StoreI32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

std::array<uint8_t, kLevelHeaderBytes> LevelHeader::Encode() const {
  std::array<uint8_t, kLevelHeaderBytes> h{};
  std::memcpy(h.data(), kLevelMagic, 5);
  StoreI32(&h[5], levelWidth);
  StoreI32(&h[9], levelHeight);
  h[13] = static_cast<uint8_t>(colorMode);
  h[14] = static_cast<uint8_t>(tileEdge);
  h[15] = static_cast<uint8_t>(tileEdge >> 8);
  h[16] = static_cast<uint8_t>(compression);
  h[17] = reservedFlag;
  StoreI32(&h[18], dataStart);
  return h;
}

std::optional<LevelHeader> LevelHeader::Decode(std::span<const uint8_t> bytes) {
  if (bytes.size() < kLevelHeaderBytes || std::memcmp(bytes.data(), kLevelMagic, 5) != 0) {
    return std::nullopt;
  }
  const uint8_t* p = bytes.data();
  LevelHeader h;
  h.levelWidth = LoadI32(p + 5);
  h.levelHeight = LoadI32(p + 9);
  h.colorMode = static_cast<ColorMode>(p[13]);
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
