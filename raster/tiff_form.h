#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace bmp2pyr {

// How a directory's samples make a colour.
enum class TiffColor {
  kPalette,       // 1 sample: an index into the colour map
  kGrey,          // 1 sample, 0 black (min-is-black)
  kGreyInverted,  // 1 sample, 0 white (min-is-white)
  kRgb,           // red, green, blue (also JPEG YCbCr, which libtiff converts)
  kCmyk,          // cyan, magenta, yellow, black inks
  kLibtiffRgba,   // decoded by libtiff's RGBA reader (YCbCr without JPEG, old-style JPEG)
};

enum class TiffAlpha { kNone, kUnassociated, kAssociated };

// What one TIFF directory holds, as far as reading its pixels goes.
struct TiffForm {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 0;           // per sample: 1, 2, 4, 8 or 16
  int samples = 0;        // per pixel, extra samples included
  int colorSamples = 0;   // the samples that make the colour (first in a pixel)
  bool separate = false;  // one plane a sample
  TiffColor color = TiffColor::kRgb;
  bool ycbcr = false;  // stored as YCbCr (read as RGB)
  TiffAlpha alpha = TiffAlpha::kNone;
  int alphaSample = -1;  // which sample is the alpha, -1 when none
  uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
  uint32_t tileWidth = 0, tileHeight = 0;  // tiled
  uint32_t rowsPerStrip = 0;               // strips, at most height
  bool mirrored = false;                   // rows stored right to left
  bool bottomUp = false;                   // the first stored row is the bottom one
};

// The form of the current directory of `tiff`, after setting what reading it
// needs (JPEG-compressed YCbCr is asked for as RGB). Throws Error
// "<path>: ..." naming a form that is not read.
TiffForm ReadTiffForm(TIFF* tiff, const std::string& path);

// e.g. "8-bit RGB with alpha, tiled 256x256, LZW".
std::string DescribeTiffForm(const TiffForm& form);

// "LZW", "Deflate", ... (libtiff's name for codecs without a common one).
std::string TiffCompressionName(uint16_t compression);

}  // namespace bmp2pyr
