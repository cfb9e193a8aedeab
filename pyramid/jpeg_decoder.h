#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace bmp2pyr {

// An RGB picture: 3 bytes a pixel (red, green, blue), rows top first, no gap
// between rows.
struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;

  // Sizes the picture; the pixel values are left as they were.
  void Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  }
  uint8_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * width * 3; }
  const uint8_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width * 3; }
};

// JPEG decompression through libjpeg(-turbo)'s classic API. One decoder holds
// one decompressor and reuses it from tile to tile; it is not to be shared
// between threads.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Decodes a colour or grey JPEG stream into `out` as RGB (grey is spread
  // over the three channels). The frame must be `width` x `height` pixels;
  // that is checked from the frame header, before any pixel memory is
  // allocated. Throws Error with a message without a file name: "JPEG error
  // #<code>: <library's text>", also for the library's warnings about
  // corrupt data (a stream cut short is an error, not grey filler), or
  // "decodes to W x H pixels, expected W x H".
  void Decode(std::span<const uint8_t> jpeg, int32_t width, int32_t height, RgbImage& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bmp2pyr
