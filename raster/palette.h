#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "raster/bmp_header.h"

namespace bmp2pyr {

// The palette of an 8-bit source as two lookup tables.
struct Palette {
  // Entry i as a pixel colour value, named by its bytes from the lowest:
  // red in bits 0-7, green 8-15, blue 16-23, the entry's reserved byte in
  // 24-31 (ignored when painting).
  std::array<uint32_t, 256> colorsRgbx{};
  // Entry i's four bytes as a BMP stores them (blue, green, red, reserved)
  // read as one little-endian value: 0x00RRGGBB for a conforming entry.
  // Only the colour table is made from it.
  std::array<uint32_t, 256> colorsBgrx{};

  // Sets entry i (0..255) from its colour, as palettes other than a BMP's
  // give it; its colour-table value is then 0x00RRGGBB.
  void SetEntry(int i, uint8_t red, uint8_t green, uint8_t blue);
};

// Reads the header.paletteEntries entries of `source`, which `header`
// describes (4 bytes each, 3 in an OS/2 1.x file, which has no reserved
// byte). Entries past that count stay 0 in both tables.
Palette ReadPalette(const File& source, const BmpHeader& header);

// The text of "colorTable.txt": 32 lines of 8 entries, each entry the signed
// decimal value of colorsBgrx[i] | 0xFF000000 followed by ",", every line
// ending in CR LF.
std::string ColorTableText(const Palette& palette);

// True when `text` has the form ColorTableText gives (32 lines of 8 negative
// numbers, each followed by ",", CR LF line ends), whatever the colours.
bool IsColorTableText(std::string_view text);

// Writes ColorTableText(palette) to `out`.
void WriteColorTable(File& out, const Palette& palette);

}  // namespace bmp2pyr
