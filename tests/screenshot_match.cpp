// screenshot_match SHOT SOURCE: whether a browser's screenshot shows the
// picture SOURCE whole, fitted into the window. The picture is found as the
// part of the screenshot that differs from its corner (the page's
// background), SOURCE is reduced to that box by area averaging, and the
// two are correlated in luminance. Prints the box and the correlation;
// exits 0 when the box is the picture fitted to the screenshot (within
// 3 %) and the correlation at least the minimum (third argument, default
// 0.95); else 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/error.h"
#include "raster/open_raster.h"
#include "raster/pixel_band.h"

namespace {

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<float> luma;  // row-major
  float At(int32_t x, int32_t y) const { return luma[size_t(y) * size_t(width) + size_t(x)]; }
};

// Any raster pyrtool reads, 24-bit (blue, green, red), as luminance.
Picture Load(const std::string& path) {
  auto source = bmp2pyr::OpenRaster(path);
  Picture p;
  p.width = source->info().width;
  p.height = source->info().height;
  p.luma.reserve(size_t(p.width) * size_t(p.height));
  bmp2pyr::PixelBand band;
  for (int32_t y = 0; y < p.height;) {
    const int32_t count = std::min(64, p.height - y);
    source->ReadRows(count, band);
    if (band.bytesPerPixel != 3) throw bmp2pyr::Error(path, "not a 24-bit picture");
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* row = band.Row(k);
      for (int32_t x = 0; x < p.width; ++x) {
        p.luma.push_back(0.114f * row[x * 3] + 0.587f * row[x * 3 + 1] + 0.299f * row[x * 3 + 2]);
      }
    }
    y += count;
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: screenshot_match SHOT SOURCE [MIN_CORRELATION]\n");
    return 2;
  }
  const double minimum = argc > 3 ? std::atof(argv[3]) : 0.95;
  try {
    const Picture shot = Load(argv[1]);
    const Picture source = Load(argv[2]);
    // The box of the rows and columns where more than 10 % of the pixels
    // differ from the corner (a zoom control's rows do not).
    const float corner = shot.At(0, 0);
    auto differs = [&](int32_t x, int32_t y) { return std::abs(shot.At(x, y) - corner) > 12; };
    int32_t left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int32_t y = 0; y < shot.height; ++y) {
      int32_t n = 0;
      for (int32_t x = 0; x < shot.width; ++x) n += differs(x, y);
      if (n * 10 > shot.width) top = std::min(top, y), bottom = std::max(bottom, y);
    }
    for (int32_t x = 0; x < shot.width; ++x) {
      int32_t n = 0;
      for (int32_t y = 0; y < shot.height; ++y) n += differs(x, y);
      if (n * 10 > shot.height) left = std::min(left, x), right = std::max(right, x);
    }
    if (right < left || bottom < top) {
      std::printf("no picture in the screenshot\n");
      return 1;
    }
    const int32_t bw = right - left + 1, bh = bottom - top + 1;
    // The source reduced to the box, each box pixel the mean of the source
    // pixels it covers; correlated with the screenshot's box.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(bw) * bh;
    for (int32_t y = 0; y < bh; ++y) {
      const int32_t y0 = int32_t(int64_t(y) * source.height / bh);
      const int32_t y1 = std::max(y0 + 1, int32_t(int64_t(y + 1) * source.height / bh));
      for (int32_t x = 0; x < bw; ++x) {
        const int32_t x0 = int32_t(int64_t(x) * source.width / bw);
        const int32_t x1 = std::max(x0 + 1, int32_t(int64_t(x + 1) * source.width / bw));
        double sum = 0;
        for (int32_t sy = y0; sy < y1; ++sy) {
          for (int32_t sx = x0; sx < x1; ++sx) sum += source.At(sx, sy);
        }
        const double a = sum / (double(y1 - y0) * (x1 - x0));
        const double b = shot.At(left + x, top + y);
        sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
      }
    }
    const double cov = sab / n - sa / n * sb / n;
    const double va = saa / n - sa / n * sa / n, vb = sbb / n - sb / n * sb / n;
    const double correlation = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
    const double fit =
        std::min(double(shot.width) / source.width, double(shot.height) / source.height);
    const double fw = source.width * fit, fh = source.height * fit;
    const bool fitted = std::abs(bw - fw) <= 0.03 * fw && std::abs(bh - fh) <= 0.03 * fh;
    std::printf("picture at %d,%d %d x %d (fitted %.0f x %.0f), correlation %.4f\n", left, top, bw,
                bh, fw, fh, correlation);
    return fitted && correlation >= minimum ? 0 : 1;
  } catch (const bmp2pyr::Error& e) {
    std::fprintf(stderr, "screenshot_match: %s\n", e.what());
    return 1;
  }
}
