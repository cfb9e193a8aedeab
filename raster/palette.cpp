/*
 * Fills both palette tables together, from a BMP's stored entries or from single colours, so index
 * i means the same colour in each, with red and blue in swapped places.
 */
#include "raster/palette.h"

#include <algorithm>
#include <vector>

#include "raster/pixel_math.h"

namespace bmp2pyr {

void Palette::SetEntry(int i, uint8_t red, uint8_t green, uint8_t blue) {
  // Red 255, green 128, blue 0 gives 0x00FF8000.
  colorsBgrx[i] = (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
  colorsRgbx[i] = PixelToColor(blue, green, red);
}
Palette ReadPalette(const ReadableFile& source, const BmpHeader& header) {
  Palette palette;
  const int count = header.paletteEntries;
  const size_t entry_bytes = static_cast<size_t>(header.paletteEntryBytes);  // 3 in OS/2 1.x files
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * entry_bytes);
  source.ReadExactAt(header.paletteOffset, bytes);
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = &bytes[static_cast<size_t>(i) * entry_bytes];  // blue, green, red, reserved
    // A 3-byte entry has no e[3]: that would be the next entry's blue, or past the buffer at the
    // last one.
    const uint32_t reserved = entry_bytes == 4 ? e[3] : 0;
    palette.colorsBgrx[i] =
        e[0] | (uint32_t{e[1]} << 8) | (uint32_t{e[2]} << 16) | (reserved << 24);
    palette.colorsRgbx[i] = PixelToColor(e[0], e[1], e[2]) | (reserved << 24);
  }
  return palette;
}

}  // namespace bmp2pyr
