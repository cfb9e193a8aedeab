#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bmpsource/row_band.h"
#include "pyramid/conversion_state.h"
#include "pyramid/jpeg_encoder.h"

namespace bmp2pyr {

// What a conversion reads from and reports to its front end (the window or
// pyrtool). The quality text and the grey switch are asked for at every tile,
// so a change the user makes during a conversion applies from the next tile.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  // The JPEG quality as the user typed it; read as a number, low 8 bits kept.
  virtual std::string QualityText() = 0;
  virtual bool IsGray() = 0;
  // A level begins: its number (from 1), the number of levels, its tiles.
  virtual void LevelStarted(int32_t level, int32_t level_count, int32_t tile_count) = 0;
  // A tile has been encoded; tilesDone counts the current level's tiles.
  // The window shows it and lets pending events run.
  virtual void TileEncoded(int32_t tilesDone) = 0;
};

// The JPEG quality byte of a quality text: the number read from it (leading
// integer, 0 without digits), low 8 bits ("300" gives 44, "-1" gives 255).
int QualityFromText(const std::string& text);

// Encodes the tile at state.tileColumn, state.tileRow of the current level,
// whose kept rows `band` holds, and returns its JPEG stream (valid until the
// encoder's next use). The tile is reduced by the level's scale: its pixel
// (x, y) is the tile's source pixel (x * levelScale, y * levelScale). A tile
// that keeps no pixel in one direction gives an empty payload. Sets
// tileWidth, tileHeight, tilePixelCount and tileDataOffset, counts tilesDone
// and reports it.
std::span<const uint8_t> EncodeTile(ConversionState& state, const RowBand& band,
                                    ConversionHost& host, JpegEncoder& encoder);

}  // namespace bmp2pyr
