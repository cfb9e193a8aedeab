/*
 * Finds a palette index for the background, adding an entry if needed, or falls back to 24-bit
 * pixels; the caller's palette changes only when an entry is added.
 */
#include "raster/bmp_rle_pixels.h"

#include <algorithm>

#include "raster/raster_options.h"

namespace bmp2pyr {
namespace {

int FindEntry(const Palette& palette, int32_t size, uint32_t rgb) {
  for (int i = 0; i < size; ++i) {
    if ((palette.colorsBgrx[i] & 0xFFFFFF) == rgb) return i;  // the reserved byte is not colour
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
    // With 16 entries the background takes 16 and black 17. Black's index must fit a byte too, so
    // 254 entries are the most that can go without a black of their own.
    if (black < 0 && n + 1 <= 255) black = n + 1;  // past the palette: stays 0
    if (black >= 0) {
      const std::array<uint8_t, 3> bgr = BgrBytes(background);
      palette.SetEntry(n, bgr[2], bgr[1], bgr[0]);
      palette_size = n + 1;
      for (int v = 0; v < 256; ++v) pixels.table[v] = static_cast<uint8_t>(v < n ? v : black);
      pixels.fill[0] = static_cast<uint8_t>(n);
      return pixels;
    }
  }
  pixels.colorMode = ColorMode::kRgb24;
  pixels.bytesPerPixel = 3;
  for (int v = 0; v < 256; ++v) {
    // Index v fills bytes v * 3 to v * 3 + 2, so index 5 lies at 15 to 17.
    const std::array<uint8_t, 3> bgr = BgrBytes(v < n ? palette.colorsBgrx[v] : 0);
    std::copy(bgr.begin(), bgr.end(), &pixels.table[v * 3]);
  }
  pixels.fill = BgrBytes(background);
  return pixels;
}

}  // namespace bmp2pyr
