#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pyramid/tile_coder.h"
#include "pyramid/tile_extract.h"

namespace bmp2pyr {

// Baseline JPEG compression of pixel buffers through libjpeg(-turbo)'s
// classic API. One encoder holds one compressor and its output buffer and
// reuses both from tile to tile; it is not to be shared between threads.
//
// Settings, which all reach the bytes: RGB input, jpeg_set_defaults (JFIF
// 1.01, 4:2:0, accurate integer DCT, standard Huffman tables, no
// optimisation, no restart markers), jpeg_set_quality(quality, TRUE), and for
// grey jpeg_set_colorspace(JCS_GRAYSCALE). Sequential, never progressive.
class JpegEncoder final : public TileCoder {
 public:
  JpegEncoder();
  ~JpegEncoder() override;
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes a tile of at least 1 x 1 pixels, reading its rows in place
  // (the unused byte of 32-bit pixels is ignored). quality is passed on as
  // it is (the library treats <= 0 as 1 and > 100 as 100). The returned
  // bytes stay valid until the next call. A library error throws Error
  // "JPEG error #<code>: <library's text>".
  std::span<const uint8_t> Encode(const TilePixels& tile, int quality, bool gray) override;

  // The longest side of a tile the library encodes (65500 pixels).
  static int32_t MaxSide();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bmp2pyr
