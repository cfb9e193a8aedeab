#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"
#include "raster/palette.h"

namespace bmp2pyr {

// The text of the colour table an 8-bit pyramid has beside its levels
// (kColorTableName in level_format.h): 32 lines of 8 entries, each entry the
// signed decimal value of colorsBgrx[i] | 0xFF000000 followed by ",", every
// line ending in CR LF.
std::string ColorTableText(const Palette& palette);

// True when `text` has the form ColorTableText gives (32 lines of 8 negative
// numbers, each followed by ",", CR LF line ends), whatever the colours.
bool IsColorTableText(std::string_view text);

// The longest text IsColorTableText accepts: 32 lines of 8 entries of at
// most 10 characters ("-16777216,"), and CR LF.
inline constexpr int kMaxColorTableBytes = 32 * (8 * 10 + 2);

// Writes ColorTableText(palette) to `out`.
void WriteColorTable(WritableFile& out, const Palette& palette);

}  // namespace bmp2pyr
