#pragma once

#include <cstdint>
#include <vector>

#include "raster/palette.h"
#include "raster/pixel_band.h"
#include "raster/pixel_math.h"

namespace bmp2pyr {

// How the bytes of a tile row hold its pixels.
enum class PixelLayout {
  kBgr24,   // blue, green, red: a 24-bit source's rows as stored
  kRgbx32,  // colour values (red in the low byte) as bytes R, G, B, unused
};

// One tile's pixels, top row first: `rows[y]` points at row y's `width`
// pixels. The rows are borrowed from the band (24-bit) or from the caller's
// buffer (8-bit) and stay valid while those do.
struct TilePixels {
  std::vector<const uint8_t*> rows;
  int32_t width = 0;
  int32_t height = 0;
  PixelLayout layout = PixelLayout::kBgr24;
};

// The pixels of the tile made of the band's rows 0 .. height-1 and its
// columns first_column .. first_column + width - 1, which the caller has
// checked lie in the band.
//
// ExtractTile8 maps each 8-bit index through palette.colorsRgbx into
// `colors` (width x height values, row-major) and points the rows there.
// ExtractTile24 copies nothing: the encoder reads the stored bytes straight
// from the band, which is why the 24-bit path has no colour buffer at all.
void ExtractTile8(const PixelBand& band, const Palette& palette, int64_t first_column,
                  int32_t width, int32_t height, std::vector<uint32_t>& colors, TilePixels& out);
void ExtractTile24(const PixelBand& band, int64_t first_column, int32_t width, int32_t height,
                   TilePixels& out);

// The colour value of pixel (x, y) of a tile: PixelToColor of the stored
// bytes, or the value itself. For tools and checks, not for bulk work.
uint32_t ColorAt(const TilePixels& tile, int32_t x, int32_t y);

}  // namespace bmp2pyr
