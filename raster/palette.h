#pragma once

#include <array>
#include <cstdint>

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
Palette ReadPalette(const ReadableFile& source, const BmpHeader& header);

}  // namespace bmp2pyr
