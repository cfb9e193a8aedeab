#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bmpsource/palette.h"
#include "bmpsource/row_band.h"
#include "pyramid/conversion_state.h"
#include "pyramid/tile_coder.h"

namespace bmp2pyr {

// What a conversion reads from and reports to its front end (the window or
// pyrtool). All calls come from the thread that runs the conversion. The
// quality text and the grey switch are asked for at every tile, when the
// tile is handed to an encoder, so a change the user makes during a
// conversion applies to the tiles handed out after it.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  // The JPEG quality as the user typed it; read as a number, low 8 bits kept.
  virtual std::string QualityText() = 0;
  virtual bool IsGray() = 0;
  // A level begins: its number (from 1), the number of levels, its tiles.
  virtual void LevelStarted(int32_t level, int32_t level_count, int32_t tile_count) = 0;
  // A tile has been encoded and written; tilesDone counts the current
  // level's tiles in row-major order. The window shows it and lets pending
  // events run.
  virtual void TileEncoded(int32_t tilesDone) = 0;
};

// The JPEG quality byte of a quality text: the number read from it (leading
// integer, 0 without digits), low 8 bits ("300" gives 44, "-1" gives 255).
int QualityFromText(const std::string& text);

// Everything an encoder needs for one tile besides the row band that holds
// its kept rows. The palette is borrowed: it must outlive the encoding.
struct TileTask {
  const Palette* palette = nullptr;  // an 8-bit source's palette; null for 24-bit
  int64_t firstColumn = 0;           // the tile's first kept column in the band
  int32_t width = 0;                 // after reduction; 0 in either direction:
  int32_t height = 0;                //   the payload is empty
  int quality = 0;
  bool gray = false;
};

// Hands out the tile at state.tileColumn, state.tileRow of the current level:
// reads the quality and the grey switch from the host now, and sets
// tileWidth, tileHeight, tilePixelCount and tileDataOffset. The tile is
// reduced by the level's scale: its pixel (x, y) is the tile's source pixel
// (x * levelScale, y * levelScale).
TileTask MakeTileTask(ConversionState& state, ConversionHost& host);

// One encoder's coder and pixel scratch, reused from tile to tile.
struct TileWorkspace {
  std::unique_ptr<TileCoder> coder;
  TilePixels pixels;
  std::vector<uint32_t> colors;  // an 8-bit tile's colour values
};

// Encodes a tile whose kept rows `band` holds (from its row 0) into its
// payload, valid until the workspace's next use; empty when the tile keeps
// no pixel. Touches nothing but read-only data and the workspace, so
// encoders with workspaces of their own may run it side by side.
std::span<const uint8_t> EncodeTile(const TileTask& task, const RowBand& band,
                                    TileWorkspace& workspace);

}  // namespace bmp2pyr
