// bmp_to_ppm IN.bmp OUT.ppm SCALE: the image, or its reduction keeping every
// SCALE-th pixel as the pyramid's levels do, as a binary PPM. It gives the
// benchmark's reference encoder (cjpeg) the same pixels our levels encode.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmpsource/row_band.h"
#include "bmpsource/tile_extract.h"
#include "platform/error.h"

int main(int argc, char** argv) {
  using namespace bmp2pyr;
  if (argc != 4) {
    std::fprintf(stderr, "usage: bmp_to_ppm IN.bmp OUT.ppm SCALE\n");
    return 2;
  }
  try {
    const int scale = std::atoi(argv[3]);
    const File in = File::OpenRead(argv[1]);
    std::vector<uint8_t> head(kBmpHeaderBytes);
    in.ReadExactAt(0, head);
    const BmpHeader h = ParseBmpHeader(head, in.Size(), argv[1]);
    const Palette palette = h.bytesPerPixel == 1 ? ReadPalette(in, h) : Palette{};
    const int32_t width = h.imageWidth / scale, height = h.imageHeight / scale;
    File out = File::CreateOrTruncate(argv[2]);
    BufferedWriter writer(out);
    const std::string magic =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    writer.Write({reinterpret_cast<const uint8_t*>(magic.data()), magic.size()});
    RowBand band(in, h);
    std::vector<uint32_t> colors;
    TilePixels tile;
    std::vector<uint8_t> rgb;
    constexpr int32_t kRows = 64;
    for (int32_t y = 0; y < height; y += kRows) {
      const int32_t rows = std::min(kRows, height - y);
      band.Load(int64_t{y} * scale, rows, scale);
      if (h.bytesPerPixel == 1) {
        ExtractTile8(band, palette, 0, width, rows, colors, tile);
      } else {
        ExtractTile24(band, 0, width, rows, tile);
      }
      rgb.clear();
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t v = ColorAt(tile, x, r);
          rgb.insert(rgb.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
        }
      }
      writer.Write(rgb);
    }
    writer.Flush();
    out.Close();
  } catch (const Error& e) {
    std::fprintf(stderr, "bmp_to_ppm: %s\n", e.what());
    return 1;
  }
  return 0;
}
