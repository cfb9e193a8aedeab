#pragma once

// Small BMP files written by the tests themselves, in the variants readers
// meet: classic or V4/V5 info headers, bottom-up or top-down rows, short
// palettes, trailing bytes.

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/byte_cursor.h"
#include "raster/bmp_header.h"

namespace bmp2pyr::testing {

struct Rgb {
  uint8_t r, g, b;
};

struct BmpRecipe {
  int32_t width = 4;
  int32_t height = 4;
  int bits = 24;                 // 8 or 24
  uint32_t infoHeaderSize = 40;  // 40, 108 (V4), 124 (V5)
  bool topDown = false;
  uint32_t colorsUsed = 0;   // 8-bit: entries written (0 = 256)
  size_t trailingBytes = 0;  // junk after the pixel array
  // Pixel colour at (x, y), y from the top (24-bit).
  std::function<Rgb(int32_t, int32_t)> color = [](int32_t x, int32_t y) {
    return Rgb{uint8_t(x * 7 + y), uint8_t(x * 3 + y * 5), uint8_t(255 - x - y)};
  };
  // Palette index at (x, y) (8-bit) and palette entry i.
  std::function<uint8_t(int32_t, int32_t)> index = [](int32_t x, int32_t y) {
    return uint8_t(x * 13 + y * 7);
  };
  std::function<Rgb(int)> paletteEntry = [](int i) {
    return Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
  };
};

inline std::vector<uint8_t> MakeBmp(const BmpRecipe& s) {
  const int bpp = s.bits / 8;
  const int64_t stride = (int64_t{s.width} * bpp + 3) / 4 * 4;
  const uint32_t entries = s.bits == 8 ? (s.colorsUsed ? s.colorsUsed : 256) : 0;
  const uint32_t offset = kBmpFileHeaderBytes + s.infoHeaderSize + entries * 4;
  BmpHeader header;
  header.fileSize = static_cast<uint32_t>(offset + stride * s.height + s.trailingBytes);
  header.pixelDataOffset = offset;
  header.infoHeaderSize = s.infoHeaderSize;
  header.imageWidth = s.width;
  header.imageHeight = s.height;
  header.topDown = s.topDown;
  header.bitsPerPixel = s.bits;
  header.compression = BmpCompression::kRgb;
  header.imageSize = static_cast<uint32_t>(stride * s.height);
  header.pixelsPerMeterX = 2835;
  header.pixelsPerMeterY = 2835;
  header.colorsUsed = s.colorsUsed;
  std::vector<uint8_t> b = EncodeBmpHeader(header);
  // V4/V5 extras (masks, colour space, ...): their content does not matter
  // for uncompressed images; fill with a recognisable pattern.
  std::fill(b.begin() + kBmpFileHeaderBytes + 40, b.end(), 0x5A);
  for (uint32_t i = 0; i < entries; ++i) {
    const Rgb c = s.paletteEntry(static_cast<int>(i));
    b.insert(b.end(), {c.b, c.g, c.r, 0});
  }
  for (int32_t k = 0; k < s.height; ++k) {
    const int32_t y = s.topDown ? k : s.height - 1 - k;
    const size_t row_start = b.size();
    for (int32_t x = 0; x < s.width; ++x) {
      if (bpp == 1) {
        b.push_back(s.index(x, y));
      } else {
        const Rgb c = s.color(x, y);
        b.insert(b.end(), {c.b, c.g, c.r});
      }
    }
    // Fill bytes that are not zero, so that reading them as pixels shows.
    while (b.size() - row_start < static_cast<size_t>(stride)) b.push_back(0xEE);
  }
  b.insert(b.end(), s.trailingBytes, 0xAB);
  return b;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh, empty folder under the test temp dir, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("bmp2pyr-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Every file of a folder with its bytes, to tell whether a run touched it.
inline std::map<std::string, std::vector<uint8_t>> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    files[e.path().lexically_relative(folder).string()] =
        e.is_regular_file() ? ReadFile(e.path()) : std::vector<uint8_t>{};
  }
  return files;
}

}  // namespace bmp2pyr::testing
