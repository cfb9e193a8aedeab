#include "pyramid/level_header.h"

#include "platform/byte_cursor.h"

namespace bmp2pyr {

int32_t LevelDataStart(int32_t tile_count, uint8_t compression_kind) {
  // ComputeGrid keeps tile_count small enough for this to fit.
  return kLevelHeaderBytes + 4 * tile_count + (compression_kind == 3 ? tile_count : 0);
}

std::vector<uint8_t> LevelHeaderBytes(int32_t image_width, int32_t image_height,
                                      const LevelGrid& grid, uint8_t color_mode,
                                      uint8_t compression_kind, uint8_t reserved_flag) {
  std::vector<uint8_t> h(kLevelMagic, kLevelMagic + 5);
  AppendI32(h, image_width / grid.levelScale);
  AppendI32(h, image_height / grid.levelScale);
  AppendU8(h, color_mode);
  AppendU16(h, static_cast<uint16_t>(grid.cellSize / grid.levelScale));
  AppendU8(h, compression_kind);
  AppendU8(h, reserved_flag);
  AppendI32(h, LevelDataStart(grid.tileCount, compression_kind));
  return h;
}

}  // namespace bmp2pyr
