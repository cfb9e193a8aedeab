// bmp_to_ppm IN.bmp OUT.ppm SCALE: the image, or its reduction keeping every
// SCALE-th pixel as the pyramid's nearest levels do, as a binary PPM. It
// gives the benchmark's reference encoder (cjpeg) the same pixels our levels
// encode.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "raster/bmp_source.h"

int main(int argc, char** argv) {
  using namespace bmp2pyr;
  if (argc != 4) {
    std::fprintf(stderr, "usage: bmp_to_ppm IN.bmp OUT.ppm SCALE\n");
    return 2;
  }
  try {
    const int scale = std::atoi(argv[3]);
    const auto source = OpenBmp(argv[1]);
    const RasterInfo& info = source->info();
    const int32_t width = info.width / scale, height = info.height / scale;
    WritableFile out = WritableFile::CreateOrTruncate(argv[2]);
    BufferedWriter writer(out);
    const std::string magic =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    writer.Write({reinterpret_cast<const uint8_t*>(magic.data()), magic.size()});
    PixelBand band;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
      // Rows come once, in order: read the kept one and the ones skipped.
      source->ReadRows(1, band);
      const uint8_t* row = band.Row(0);
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * scale * info.bytesPerPixel();
        uint32_t c;  // red in the low byte
        if (info.bytesPerPixel() == 1) {
          c = info.palette.colorsRgbx[*p];
        } else {
          c = uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16;
        }
        rgb[3 * x] = uint8_t(c);
        rgb[3 * x + 1] = uint8_t(c >> 8);
        rgb[3 * x + 2] = uint8_t(c >> 16);
      }
      writer.Write(rgb);
      for (int k = 1; k < scale && y * scale + k < info.height; ++k) source->ReadRows(1, band);
    }
    writer.Flush();
    out.Close();
  } catch (const Error& e) {
    std::fprintf(stderr, "bmp_to_ppm: %s\n", e.what());
    return 1;
  }
  return 0;
}
