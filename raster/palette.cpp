#include "raster/palette.h"

#include <algorithm>
#include <vector>

#include "raster/pixel_math.h"

namespace bmp2pyr {

void Palette::SetEntry(int i, uint8_t red, uint8_t green, uint8_t blue) {
  paletteRgb[i] = (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
  paletteColors[i] = PixelToColor(blue, green, red);
}
Palette ReadPalette(const File& source, const BmpHeader& header) {
  Palette palette;
  const int count = header.paletteEntries;
  const size_t entry_bytes = static_cast<size_t>(header.paletteEntryBytes);  // 3 in OS/2 1.x files
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * entry_bytes);
  source.ReadExactAt(header.paletteOffset, bytes);
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = &bytes[static_cast<size_t>(i) * entry_bytes];  // blue, green, red, reserved
    const uint32_t reserved = entry_bytes == 4 ? e[3] : 0;
    palette.paletteRgb[i] =
        e[0] | (uint32_t{e[1]} << 8) | (uint32_t{e[2]} << 16) | (reserved << 24);
    palette.paletteColors[i] = PixelToColor(e[0], e[1], e[2]) | (reserved << 24);
  }
  return palette;
}

std::string ColorTableText(const Palette& palette) {
  std::string text;
  text.reserve(32 * 82);
  for (int line = 0; line < 32; ++line) {
    for (int k = 0; k < 8; ++k) {
      // Bit 31 is always set, so every value is negative: the colour as
      // opaque ARGB read as a signed number.
      const auto value = static_cast<int32_t>(palette.paletteRgb[line * 8 + k] | 0xFF000000u);
      text += std::to_string(value);
      text += ',';
    }
    text += "\r\n";
  }
  return text;
}

bool IsColorTableText(std::string_view text) {
  size_t at = 0;
  for (int line = 0; line < 32; ++line) {
    for (int k = 0; k < 8; ++k) {
      if (at >= text.size() || text[at++] != '-') return false;
      const size_t digits = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 8) ++at;
      if (at == digits || at >= text.size() || text[at++] != ',') return false;
    }
    if (text.substr(at, 2) != "\r\n") return false;
    at += 2;
  }
  return at == text.size();
}

void WriteColorTable(File& out, const Palette& palette) {
  const std::string text = ColorTableText(palette);
  out.WriteAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace bmp2pyr
