/*
 * Paints a synthetic picture and stores it as an 8- or 24-bit BMP. WriteSampleBmp tabulates the
 * column gradients, row gradients and a repeating texture, writes the bytes from HeaderBytes, then
 * builds one stored row at a time in a reused buffer. A pixel is the sum of its column, row, disc
 * and texture terms, clamped to a byte per channel. For 8 bits that sum is dithered to a palette
 * index whose bit layout must match the palette HeaderBytes emits.
 */
#include "raster/sample_bmp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "platform/file.h"
#include "raster/bmp_header.h"

namespace bmp2pyr {
namespace {

struct Disc {
  // The centre is a fraction of width and height separately, but the radius is scaled by the
  // shorter side, so discs stay round in an oblong image.
  double cx, cy, r;  // in units of the image's width and height
  int dr, dg, db;    // colour offset inside the disc
};

constexpr std::array<Disc, 5> kDiscs{{
    {0.30, 0.35, 0.18, 70, -40, -30},
    {0.72, 0.60, 0.22, -50, 30, 60},
    {0.55, 0.20, 0.08, 90, 90, -60},
    {0.15, 0.80, 0.12, -60, -60, 80},
    {0.85, 0.15, 0.06, 40, -70, 40},
}};

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

std::vector<uint8_t> HeaderBytes(int32_t width, int32_t height, int bits, int64_t stride) {
  constexpr uint32_t kInfoHeaderBytes = 40;
  const uint32_t palette_bytes = bits == 8 ? 1024 : 0;
  // Must equal the number of bytes returned here, because the pixel rows are written straight
  // after them.
  const uint32_t offset = kBmpFileHeaderBytes + kInfoHeaderBytes + palette_bytes;
  const uint64_t image_bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  const uint64_t file_bytes = offset + image_bytes;
  auto fit32 = [](uint64_t v) {  // sizes past 4 GiB are written as 0, as readers allow
    return v > std::numeric_limits<uint32_t>::max() ? 0u : static_cast<uint32_t>(v);
  };
  BmpHeader header;
  header.fileSize = fit32(file_bytes);
  header.pixelDataOffset = offset;
  header.infoHeaderSize = kInfoHeaderBytes;
  header.imageWidth = width;
  // A positive height declares bottom-up storage, the order in which WriteSampleBmp writes its
  // rows.
  header.imageHeight = height;
  header.bitsPerPixel = bits;
  header.compression = BmpCompression::kRgb;
  header.imageSize = fit32(image_bytes);
  header.pixelsPerMeterX = 2835;  // 72 dpi
  header.pixelsPerMeterY = 2835;
  header.colorsUsed = bits == 8 ? 256 : 0;
  std::vector<uint8_t> h = EncodeBmpHeader(header);
  if (bits == 8) {
    // 3-3-2 colour cube: red and green in 8 steps, blue in 4.
    for (int i = 0; i < 256; ++i) {
      // Entries are stored blue, green, red, reserved. Index 37 (001 001 01 in binary) gives blue
      // 85, green 36, red 36.
      AppendU8(h, static_cast<uint8_t>((i & 3) * 255 / 3));
      AppendU8(h, static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7));
      AppendU8(h, static_cast<uint8_t>((i >> 5) * 255 / 7));
      AppendU8(h, 0);
    }
  }
  return h;
}

}  // namespace

void WriteSampleBmp(const std::string& path, int32_t width, int32_t height, int bits) {
  // Both checks come before the file is opened, so a refused call does not truncate a file already
  // at the path.
  if (width <= 0 || height <= 0) throw Error(path, "width and height must be positive");
  if (bits != 8 && bits != 24) throw Error(path, "bits must be 8 or 24");
  const int bpp = bits / 8;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, stored as 16.
  const int64_t stride = (int64_t{width} * bpp + 3) / 4 * 4;

  // Separable parts are tabulated once per column and per row, so that each
  // pixel costs a few additions.
  constexpr double kPi = std::numbers::pi;
  std::vector<std::array<int, 3>> col(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    const double u = double(x) / width;
    col[x] = {int(150 * u + 20 * std::sin(6 * kPi * u)), int(60 + 40 * std::cos(3 * kPi * u)),
              int(200 - 120 * u)};
  }
  std::vector<std::array<int, 3>> row(static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const double v = double(y) / height;
    row[y] = {int(40 * v), int(120 * v + 25 * std::sin(5 * kPi * v)),
              int(30 * std::cos(4 * kPi * v))};
  }
  // A fine texture, like foliage or fabric: a few sines folded into 64 x 64.
  std::array<std::array<int8_t, 64>, 64> texture;
  for (int ty = 0; ty < 64; ++ty) {
    for (int tx = 0; tx < 64; ++tx) {
      const double a = 2 * kPi * tx / 64, b = 2 * kPi * ty / 64;
      // The amplitudes add up to 21 at most, well within int8_t, and whole cycles per 64 steps let
      // the tile repeat without a seam.
      texture[ty][tx] = static_cast<int8_t>(9 * std::sin(3 * a + 2 * b) + 7 * std::sin(5 * b - a) +
                                            5 * std::sin(7 * a + 11 * b));
    }
  }
  constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

  WritableFile file = WritableFile::CreateOrTruncate(path);
  BufferedWriter out(file);
  out.Write(HeaderBytes(width, height, bits, stride));
  // Padding bytes are zeroed once here and stay so, since the loop below writes pixel bytes only.
  std::vector<uint8_t> line(static_cast<size_t>(stride), 0);
  std::vector<std::array<int, 3>> offset(static_cast<size_t>(width));
  // Bottom-up: the first stored row is the image's last.
  for (int32_t y = height - 1; y >= 0; --y) {
    // Offsets accumulate, so overlapping discs add their colours; without this reset each row
    // would inherit the spans of the row before.
    std::fill(offset.begin(), offset.end(), std::array<int, 3>{0, 0, 0});
    for (const Disc& d : kDiscs) {
      const double dy = (double(y) / height - d.cy) * height;
      const double r = d.r * std::min(width, height);
      // Rows that miss the disc are skipped, which also keeps the square root's argument positive.
      if (std::abs(dy) >= r) continue;
      const double half = std::sqrt(r * r - dy * dy);
      // The span is half-open and clipped to the image. In a 1000 x 1000 image the first disc has
      // radius 180, so at y = 350 it covers x from 120 up to, not including, 480.
      const int64_t x0 = std::max<int64_t>(0, std::llround(d.cx * width - half));
      const int64_t x1 = std::min<int64_t>(width, std::llround(d.cx * width + half));
      for (int64_t x = x0; x < x1; ++x) {
        offset[x][0] += d.dr;
        offset[x][1] += d.dg;
        offset[x][2] += d.db;
      }
    }
    const auto& tex_row = texture[y & 63];
    for (int32_t x = 0; x < width; ++x) {
      const int t = tex_row[x & 63];
      const int r = col[x][0] + row[y][0] + offset[x][0] + t;
      const int g = col[x][1] + row[y][1] + offset[x][1] + t;
      // Blue takes the texture with the opposite sign, so it varies the hue as well as the
      // brightness.
      const int b = col[x][2] + row[y][2] + offset[x][2] - t;
      if (bpp == 3) {
        line[3 * size_t(x)] = Clamp(b);
        line[3 * size_t(x) + 1] = Clamp(g);
        line[3 * size_t(x) + 2] = Clamp(r);
      } else {
        const int d = kBayer[y & 3][x & 3];  // 0..15, dithers between cube steps
        // The threshold decides whether a value between two steps goes up. Red 100 gives 700 +
        // 16d, which reaches 765 (step 3) from d = 5, so 11 of 16 cells get 3 and the others 2.
        const int ri = std::min(7, (Clamp(r) * 7 + d * 16) / 255);
        const int gi = std::min(7, (Clamp(g) * 7 + d * 16) / 255);
        const int bi = std::min(3, (Clamp(b) * 3 + d * 16) / 255);
        line[x] = static_cast<uint8_t>((ri << 5) | (gi << 2) | bi);
      }
    }
    out.Write(line);
  }
  // The writer sits on top of the file, so it is flushed while the file is still open.
  out.Flush();
  file.Close();
}

}  // namespace bmp2pyr
