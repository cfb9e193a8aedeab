#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pyramid/conversion_host.h"
#include "pyramid/tile_coder.h"
#include "pyramid/tile_extract.h"
#include "raster/palette.h"
#include "raster/pixel_band.h"

namespace bmp2pyr {

// Everything an encoder needs for one tile besides the band that holds its
// rows (from the band's row 0). The palette is borrowed: it must outlive the
// encoding.
struct TileTask {
  const Palette* palette = nullptr;  // for a band of palette indices
  int64_t firstColumn = 0;           // the tile's first column in the band
  int32_t width = 0;                 // 0 in either direction: the payload is empty
  int32_t height = 0;
  TileSettings settings;
};

// One encoder's coder and pixel scratch, reused from tile to tile.
struct TileWorkspace {
  std::unique_ptr<TileCoder> coder;
  TilePixels pixels;
  std::vector<uint32_t> colors;  // a palette tile's colour values
};

// Encodes a tile into its payload, valid until the workspace's next use;
// empty when the tile has no pixel. Touches nothing but read-only data and
// the workspace, so encoders with workspaces of their own may run it side
// by side.
std::span<const uint8_t> EncodeTile(const TileTask& task, const PixelBand& band,
                                    TileWorkspace& workspace);

}  // namespace bmp2pyr
