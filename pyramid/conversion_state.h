#pragma once

#include <cstdint>
#include <string>

#include "bmpsource/bmp_header.h"
#include "bmpsource/palette.h"
#include "pyramid/level_grid.h"

namespace bmp2pyr {

// The values one bitmap conversion shares between its steps. The window (and
// pyrtool) owns one and keeps it from one conversion to the next; the convert
// command sets the first four fields, BuildPyramid the rest.
struct ConversionState {
  // Set by the convert command.
  std::string sourcePath;       // the BMP file
  std::string outputFolder;     // where the levels go; empty: the source's folder
  int32_t cellSize = 0;         // the entered cell size
  uint8_t compressionKind = 0;  // 0 jpeg, 1 lzw, 2 rle, 3 select

  // From the source.
  BmpHeader source;          // its checked header (size, rows, bit depth)
  int64_t sourceFileSize = 0;
  uint8_t colorMode = 0;     // 0: 24-bit source, 2: 8-bit palette source
  uint8_t reservedFlag = 0;  // always 0, copied into every level header
  Palette palette;           // read afresh for each 8-bit source

  // The current level, and the tile last handed to an encoder.
  int32_t level = 0;         // from 1
  LevelGrid grid;            // the level's tile grid, levelScale included
  int32_t tileColumn = 0;
  int32_t tileRow = 0;
  int32_t tileWidth = 0;       // in source pixels
  int32_t tileHeight = 0;
  int64_t tilePixelCount = 0;  // pixels encoded, after reduction
  int64_t tileDataOffset = 0;  // file offset of the tile's first pixel
  int32_t tilesDone = 0;       // tiles encoded in the current level
};

}  // namespace bmp2pyr
