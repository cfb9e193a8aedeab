#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pyramid/jpeg_decoder.h"
#include "pyramid/jpeg_encoder.h"
#include "web/dzi.h"
#include "web/tile_look.h"
#include "web/tiles.h"

namespace bmp2pyr {

class Pyramid;

// The JPEG bytes of web tiles of one pyramid. A stored tile is its payload
// as stored; a derived one is composed from the stored tiles it touches,
// one tile at a time, and encoded once as `look` says; a stored tile whose
// payload is empty is the background, as a derived tile with no source.
// Holds one encoder and its buffers, reused from tile to tile: one renderer
// per thread. `pyramid` and `look` must outlive it. Errors of the reader (a
// damaged tile) propagate as Error.
class WebTileRenderer {
 public:
  WebTileRenderer(const Pyramid& pyramid, const WebLook& look);

  // The bytes stay valid until the next call.
  std::span<const uint8_t> Bytes(const WebTile& tile);
  std::span<const uint8_t> Bytes(const DziTile& tile);

 private:
  // Decodes `source` of `level` into region_, or makes it 0 x 0.
  void Compose(int level, const PixelRect& source);
  // region_ at the top left of a width x height canvas: the rest is the
  // background, or, with `extend`, region_'s last column and row repeated.
  std::span<const uint8_t> Encode(int level, int32_t width, int32_t height, bool extend);
  bool ReadStored(int level, int64_t index);

  const Pyramid& pyramid_;
  const WebLook& look_;
  JpegEncoder encoder_;
  RgbImage region_;
  RgbImage halved_;
  std::vector<uint8_t> canvas_;  // R, G, B, X: the encoder reads it in place
  std::vector<uint8_t> payload_;
};

// One derived or stored tile's bytes, for a caller with few tiles to make.
std::vector<uint8_t> RenderWebTile(const Pyramid& pyramid, const WebTile& tile,
                                   const WebLook& look);

// Pixels (x, y) of `out` from the 2 x 2 block at (2x, 2y) of `in`, each
// side ceil(in / 2): the block's rounded mean ((sum + 2) / 4, as the
// pyramid's average), or its top-left pixel; at an odd edge the block's
// missing pixels repeat the last column or row.
void HalveRgb(const RgbImage& in, bool average, RgbImage& out);

}  // namespace bmp2pyr
