#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "pyramid/level_grid.h"
#include "raster/color_mode.h"

namespace bmp2pyr {

inline constexpr char kLevelMagic[] = "PYR03";  // 5 bytes, no terminating zero
inline constexpr int kLevelHeaderBytes = 22;

// The compression byte of a level header.
enum class Compression : uint8_t {
  kJpeg = 0,
  kLzw = 1,     // no encoder: every payload is empty
  kRle = 2,     // no encoder: every payload is empty
  kSelect = 3,  // JPEG tiles behind a tile kind table (one byte a tile, 0: JPEG)
};

// True for the kinds whose tiles are JPEG-encoded (jpeg, select).
constexpr bool HasTileEncoder(Compression c) {
  return c == Compression::kJpeg || c == Compression::kSelect;
}

// The 22-byte header of a level file "N.pyr", little-endian:
//   0 magic "PYR03" | 5 level width | 9 level height | 13 colour mode |
//   14 tile edge (u16) | 16 compression | 17 reserved flag | 18 data start
// The data start is 22 + 4 bytes a tile of index (+ 1 byte a tile of kind
// table for kSelect); the payloads follow it.
struct LevelHeader {
  int32_t levelWidth = 0;
  int32_t levelHeight = 0;
  ColorMode colorMode = ColorMode::kRgb24;  // a decoded header may hold any byte
  uint16_t tileEdge = 0;
  Compression compression = Compression::kJpeg;  // likewise
  uint8_t reservedFlag = 0;
  int32_t dataStart = 0;

  std::array<uint8_t, kLevelHeaderBytes> Encode() const;
  // The header in `bytes`, or nothing when they are fewer than 22 or do not
  // start with the magic. The fields are taken as stored, unchecked.
  static std::optional<LevelHeader> Decode(std::span<const uint8_t> bytes);

  // Bytes of index and kind table per tile: 5 for kSelect, else 4.
  int BytesPerTile() const { return compression == Compression::kSelect ? 5 : 4; }
};

// Offset of the first payload of a level of `tile_count` tiles.
int32_t LevelDataStart(int32_t tile_count, Compression compression);

// The header of the level `grid` describes, for an image of the given size:
// level size image size / levelScale, tile edge cellSize / levelScale (low 16
// bits), reserved flag 0.
LevelHeader MakeLevelHeader(int32_t image_width, int32_t image_height, const LevelGrid& grid,
                            ColorMode color_mode, Compression compression);

}  // namespace bmp2pyr
