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

// Where decoded pixels go: rows of `stride` bytes from `firstRow`, top row
// first, sized by the caller for the whole picture.
struct PixelTarget {
  enum class Layout {
    kRgb,   // 3 bytes a pixel: red, green, blue
    kBgrx,  // 4 bytes a pixel: blue, green, red, 0xFF (0xFFRRGGBB in a
            // little-endian 32-bit word, as Qt's RGB32 pictures hold it)
  };
  uint8_t* firstRow = nullptr;
  size_t stride = 0;
  Layout layout = Layout::kRgb;
};

// The most pixels a JPEG stream of `payload_bytes` bytes is taken to decode
// to. Huffman coding (baseline or progressive) spends at least one bit on
// every 8 x 8 block of the full-resolution component, so a stream cannot
// honestly hold more than 512 pixels a byte; twice that, and at least a
// 1024 x 1024 picture for tiny or arithmetic-coded streams, leaves every real
// tile well inside while a stream of a hundred bytes claiming 65500 x 65500
// pixels is refused before its pixels are allocated.
inline constexpr int64_t kJpegPixelsPerByte = 1024;
inline constexpr int64_t kJpegPixelFloor = int64_t{1024} * 1024;
constexpr int64_t MaxJpegPixels(uint64_t payload_bytes) {
  const uint64_t cap = uint64_t{INT64_MAX} / kJpegPixelsPerByte;
  const int64_t bound =
      payload_bytes >= cap ? INT64_MAX : static_cast<int64_t>(payload_bytes) * kJpegPixelsPerByte;
  return bound > kJpegPixelFloor ? bound : kJpegPixelFloor;
}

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
  // "decodes to W x H pixels, expected W x H", or, before the stream is
  // read, "W x H pixels is more than a JPEG stream of N bytes holds" when
  // `width` x `height` passes MaxJpegPixels of the stream's size.
  void Decode(std::span<const uint8_t> jpeg, int32_t width, int32_t height, RgbImage& out);
  // The same into memory the caller has sized for `width` x `height`
  // pixels; libjpeg-turbo writes either layout itself, without a copy.
  void DecodeInto(std::span<const uint8_t> jpeg, int32_t width, int32_t height,
                  const PixelTarget& target);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bmp2pyr
