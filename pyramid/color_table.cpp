/*
 * Turns a palette into text of a fixed shape, and recognises that shape again with a strict scan
 * from start to end.
 */
#include "pyramid/color_table.h"

namespace bmp2pyr {

std::string ColorTableText(const Palette& palette) {
  std::string text;
  text.reserve(kMaxColorTableBytes);
  for (int line = 0; line < 32; ++line) {
    for (int k = 0; k < 8; ++k) {
      // Bit 31 is always set, so every value is negative: the colour as
      // opaque ARGB read as a signed number.
      const auto value = static_cast<int32_t>(palette.colorsBgrx[line * 8 + k] | 0xFF000000u);
      // Black (0) becomes 0xFF000000, written as -16777216; 0x00FFFFFF becomes -1.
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
      // A ninth digit is left unread by the loop above and fails here, not being a comma.
      if (at == digits || at >= text.size() || text[at++] != ',') return false;
    }
    // A text that ends early compares unequal; substr cannot throw, as at never exceeds the size
    // here.
    if (text.substr(at, 2) != "\r\n") return false;
    at += 2;
  }
  return at == text.size();
}

void WriteColorTable(WritableFile& out, const Palette& palette) {
  const std::string text = ColorTableText(palette);
  out.WriteAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace bmp2pyr
