#pragma once

#include <cstdint>
#include <vector>

#include "pyramid/level_grid.h"

namespace bmp2pyr {

inline constexpr char kLevelMagic[] = "PYR03";
inline constexpr int kLevelHeaderBytes = 22;

// Offset of the first payload: header, index, and for compression kind 3 one
// tile-kind byte per tile.
int32_t LevelDataStart(int32_t tile_count, uint8_t compression_kind);

// The 22 header bytes of a level file: magic "PYR03", level width and height
// (image size / levelScale), colorMode, tile edge (cellSize / levelScale, low
// 16 bits), compressionKind, reservedFlag, data start. Little-endian.
std::vector<uint8_t> LevelHeaderBytes(int32_t image_width, int32_t image_height,
                                      const LevelGrid& grid, uint8_t color_mode,
                                      uint8_t compression_kind, uint8_t reserved_flag);

}  // namespace bmp2pyr
