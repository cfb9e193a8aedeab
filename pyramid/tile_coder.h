#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "pyramid/tile_extract.h"

namespace bmp2pyr {

// Compresses one tile's pixels into its payload. Each encoding thread owns
// one coder and reuses it from tile to tile; a coder is never shared.
class TileCoder {
 public:
  virtual ~TileCoder() = default;
  // Encodes a tile of at least 1 x 1 pixels. The returned bytes stay valid
  // until the next call. Throws Error when the tile cannot be encoded.
  virtual std::span<const uint8_t> Encode(const TilePixels& tile, int quality, bool gray) = 0;
};

// Makes the coder of one encoding thread. Empty: the JPEG encoder.
using TileCoderFactory = std::function<std::unique_ptr<TileCoder>()>;

// A new coder from `factory`, or a JpegEncoder when it is empty.
std::unique_ptr<TileCoder> MakeTileCoder(const TileCoderFactory& factory);

}  // namespace bmp2pyr
