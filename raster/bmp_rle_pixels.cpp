#include "raster/bmp_rle_pixels.h"

namespace bmp2pyr {
namespace {

int FindEntry(const Palette& palette, int32_t size, uint32_t rgb) {
  for (int i = 0; i < size; ++i) {
    if ((palette.paletteRgb[i] & 0xFFFFFF) == rgb) return i;  // the reserved byte is not colour
  }
  return -1;
}

}  // namespace

RlePixels PlanRlePixels(Palette& palette, int32_t& palette_size, uint32_t background) {
  background &= 0xFFFFFF;
  RlePixels pixels;
  const int32_t n = palette_size;
  const int found = FindEntry(palette, n, background);
  if (found >= 0) {
    for (int v = 0; v < 256; ++v) pixels.table[v] = static_cast<uint8_t>(v);
    pixels.fill[0] = static_cast<uint8_t>(found);
    return pixels;
  }
  if (n < 256) {
    int black = FindEntry(palette, n, 0);
    if (black < 0 && n + 1 <= 255) black = n + 1;  // past the palette: stays 0
    if (black >= 0) {
      palette.SetEntry(n, static_cast<uint8_t>(background >> 16),
                       static_cast<uint8_t>(background >> 8), static_cast<uint8_t>(background));
      palette_size = n + 1;
      for (int v = 0; v < 256; ++v) pixels.table[v] = static_cast<uint8_t>(v < n ? v : black);
      pixels.fill[0] = static_cast<uint8_t>(n);
      return pixels;
    }
  }
  pixels.colorMode = ColorMode::kRgb24;
  pixels.bytesPerPixel = 3;
  for (int v = 0; v < 256; ++v) {
    const uint32_t rgb = v < n ? palette.paletteRgb[v] : 0;
    pixels.table[v * 3] = static_cast<uint8_t>(rgb);
    pixels.table[v * 3 + 1] = static_cast<uint8_t>(rgb >> 8);
    pixels.table[v * 3 + 2] = static_cast<uint8_t>(rgb >> 16);
  }
  pixels.fill = {static_cast<uint8_t>(background), static_cast<uint8_t>(background >> 8),
                 static_cast<uint8_t>(background >> 16)};
  return pixels;
}

}  // namespace bmp2pyr
