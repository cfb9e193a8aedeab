#pragma once

// Small TIFF files written with libtiff, and the pixels a reader must give
// for them, worked out from the stored samples independently of the reader.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "raster/pixel_math.h"

namespace bmp2pyr::testing {

struct TiffRecipe {
  int32_t width = 37;
  int32_t height = 23;
  uint16_t photometric = PHOTOMETRIC_RGB;
  int bits = 8;
  int extra = 0;  // extra samples after the colour ones
  uint16_t extraType = EXTRASAMPLE_UNASSALPHA;
  bool separate = false;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t tile = 0;  // tile edge; 0: strips
  uint32_t rowsPerStrip = 5;
  bool big = false;  // BigTIFF
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool smooth = false;            // gentle gradients (for lossy codecs) instead of noise
  bool eightBitColorMap = false;  // palette entries stored as 0..255
  uint16_t inks = 4;              // separated: other than 4 makes a multi-ink set

  int colorSamples() const {
    switch (photometric) {
      case PHOTOMETRIC_RGB:
      case PHOTOMETRIC_YCBCR:
        return 3;
      case PHOTOMETRIC_SEPARATED:
        return inks;
      default:
        return 1;
    }
  }
  int samples() const { return colorSamples() + extra; }
  uint32_t maxValue() const { return (uint32_t{1} << bits) - 1; }
};

// Sample s of stored pixel (x, y): noise over the whole range, or a gradient.
inline uint32_t SampleValue(const TiffRecipe& r, int32_t x, int32_t y, int s) {
  if (r.smooth) return static_cast<uint32_t>(x * 3 + y * 2 + s * 20) % 256;
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
               static_cast<uint32_t>(s + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & r.maxValue();
}

// Colour map entry i of a palette recipe, as stored (16 or 8 bits).
inline void ColorMapEntry(const TiffRecipe& r, int i, uint16_t rgb[3]) {
  for (int c = 0; c < 3; ++c) {
    const uint32_t v = (static_cast<uint32_t>(i) * 2654435761u >> (8 * c)) & 0xFFFF;
    rgb[c] = static_cast<uint16_t>(r.eightBitColorMap ? (v & 0xFF) : v);
  }
}

// Samples `values` packed as the recipe's bits: most significant bit first
// below 8, machine order at 16.
inline std::vector<uint8_t> Pack(const std::vector<uint32_t>& values, int bits) {
  std::vector<uint8_t> out((values.size() * static_cast<size_t>(bits) + 7) / 8);
  for (size_t i = 0; i < values.size(); ++i) {
    if (bits == 16) {
      const auto v = static_cast<uint16_t>(values[i]);
      std::memcpy(&out[2 * i], &v, 2);
    } else {
      const size_t bit = i * static_cast<size_t>(bits);
      out[bit / 8] |= static_cast<uint8_t>(values[i] << (8 - bits - bit % 8));
    }
  }
  return out;
}

// The samples of stored row y from x0, `count` pixels, of one plane
// (`sample` >= 0) or of all samples interleaved (-1).
inline std::vector<uint32_t> RowValues(const TiffRecipe& r, int32_t y, int32_t x0, int32_t count,
                                       int sample) {
  std::vector<uint32_t> v;
  for (int32_t x = x0; x < x0 + count; ++x) {
    for (int s = 0; s < r.samples(); ++s) {
      if (sample >= 0 && s != sample) continue;
      // Tiles past the image repeat its edge, as a lossy codec's writer would.
      v.push_back(SampleValue(r, std::min(x, r.width - 1), std::min(y, r.height - 1), s));
    }
  }
  return v;
}

// Writes the recipe as the current directory of `tiff` (not closing it).
inline bool WriteDirectory(TIFF* tiff, const TiffRecipe& r) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(r.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(r.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(r.bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(r.samples()));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, r.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               r.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, r.orientation);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (!TIFFSetField(tiff, TIFFTAG_COMPRESSION, r.compression)) return false;
  if (r.compression == COMPRESSION_WEBP) TIFFSetField(tiff, TIFFTAG_WEBP_LOSSLESS, 1);
  if (r.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
    // The writer gives RGB; libtiff makes the YCbCr.
    if (r.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else if (r.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  }
  if (r.photometric == PHOTOMETRIC_SEPARATED && r.inks != 4) {
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_MULTIINK);
    TIFFSetField(tiff, TIFFTAG_NUMBEROFINKS, r.inks);
  }
  if (r.extra > 0) {
    std::vector<uint16_t> types(static_cast<size_t>(r.extra), EXTRASAMPLE_UNSPECIFIED);
    types[0] = r.extraType;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(r.extra), types.data());
  }
  if (r.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = size_t{1} << r.bits;
    std::vector<uint16_t> map[3] = {std::vector<uint16_t>(n), std::vector<uint16_t>(n),
                                    std::vector<uint16_t>(n)};
    for (size_t i = 0; i < n; ++i) {
      uint16_t rgb[3];
      ColorMapEntry(r, static_cast<int>(i), rgb);
      for (int c = 0; c < 3; ++c) map[c][i] = rgb[c];
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const int planes = r.separate ? r.samples() : 1;
  if (r.tile == 0) {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, r.rowsPerStrip);
    for (int p = 0; p < planes; ++p) {
      for (int32_t y = 0; y < r.height; ++y) {
        auto row = Pack(RowValues(r, y, 0, r.width, r.separate ? p : -1), r.bits);
        if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y),
                              static_cast<uint16_t>(p)) < 0)
          return false;
      }
    }
  } else {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, r.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, r.tile);
    const auto edge = static_cast<int32_t>(r.tile);
    for (int p = 0; p < planes; ++p) {
      for (int32_t ty = 0; ty < r.height; ty += edge) {
        for (int32_t tx = 0; tx < r.width; tx += edge) {
          std::vector<uint8_t> tile;
          for (int32_t y = ty; y < ty + edge; ++y) {
            const auto row = Pack(RowValues(r, y, tx, edge, r.separate ? p : -1), r.bits);
            tile.insert(tile.end(), row.begin(), row.end());
          }
          if (TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty),
                            0, static_cast<uint16_t>(p)) < 0) {
            return false;
          }
        }
      }
    }
  }
  return true;
}

// Writes each recipe as a page of a new file at `path`.
inline bool WriteTiff(const std::string& path, const std::vector<TiffRecipe>& pages) {
  TIFFSetWarningHandler(
      nullptr);  // libtiff's advice on writing (legacy Deflate id) is not news here
  TIFF* tiff = TIFFOpen(path.c_str(), pages.at(0).big ? "w8" : "w");
  if (!tiff) return false;
  bool ok = true;
  for (const TiffRecipe& page : pages)
    ok = ok && WriteDirectory(tiff, page) && TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  return ok;
}

inline uint8_t To8(const TiffRecipe& r, uint32_t v) {
  return r.bits == 16 ? Scale16To8(static_cast<uint16_t>(v)) : ScaleBitsTo8(v, r.bits);
}

// The pixels a reader must give for `r`, top row first: blue, green, red
// over `background` (0xRRGGBB), or palette indices.
inline std::vector<uint8_t> ExpectedPixels(const TiffRecipe& r, uint32_t background) {
  std::vector<uint8_t> out;
  const bool bottom_up =
      r.orientation == ORIENTATION_BOTLEFT || r.orientation == ORIENTATION_BOTRIGHT;
  const bool mirrored =
      r.orientation == ORIENTATION_TOPRIGHT || r.orientation == ORIENTATION_BOTRIGHT;
  const uint8_t bg[3] = {static_cast<uint8_t>(background), static_cast<uint8_t>(background >> 8),
                         static_cast<uint8_t>(background >> 16)};
  for (int32_t oy = 0; oy < r.height; ++oy) {
    for (int32_t ox = 0; ox < r.width; ++ox) {
      const int32_t x = mirrored ? r.width - 1 - ox : ox;
      const int32_t y = bottom_up ? r.height - 1 - oy : oy;
      auto s = [&](int i) { return To8(r, SampleValue(r, x, y, i)); };
      if (r.photometric == PHOTOMETRIC_PALETTE) {
        out.push_back(static_cast<uint8_t>(SampleValue(r, x, y, 0)));
        continue;
      }
      double red = 0, green = 0, blue = 0;
      switch (r.photometric) {
        case PHOTOMETRIC_MINISBLACK:
          red = green = blue = s(0);
          break;
        case PHOTOMETRIC_MINISWHITE:
          red = green = blue = 255 - s(0);
          break;
        case PHOTOMETRIC_SEPARATED: {
          const double k = 255 - s(3);
          red = std::floor(((255 - s(0)) * k + 127) / 255);
          green = std::floor(((255 - s(1)) * k + 127) / 255);
          blue = std::floor(((255 - s(2)) * k + 127) / 255);
          break;
        }
        case PHOTOMETRIC_YCBCR:
          if (r.compression != COMPRESSION_JPEG) {  // stored Y, Cb, Cr (full range)
            const double luma = s(0), cb = s(1) - 128.0, cr = s(2) - 128.0;
            red = std::clamp(std::round(luma + 1.402 * cr), 0.0, 255.0);
            green = std::clamp(std::round(luma - 0.344136 * cb - 0.714136 * cr), 0.0, 255.0);
            blue = std::clamp(std::round(luma + 1.772 * cb), 0.0, 255.0);
            break;
          }
          [[fallthrough]];  // the writer gave RGB
        default:
          red = s(0);
          green = s(1);
          blue = s(2);
          break;
      }
      const double color[3] = {blue, green, red};
      const bool alpha = r.extra > 0 && (r.extraType == EXTRASAMPLE_UNASSALPHA ||
                                         r.extraType == EXTRASAMPLE_ASSOCALPHA);
      const uint8_t a = alpha ? s(r.colorSamples()) : 255;
      for (int c = 0; c < 3; ++c) {
        const auto v = static_cast<uint8_t>(color[c]);
        if (!alpha) {
          out.push_back(v);
        } else if (r.extraType == EXTRASAMPLE_UNASSALPHA) {
          out.push_back(Composite(v, a, bg[c]));
        } else {
          out.push_back(static_cast<uint8_t>(std::min(255, v + (bg[c] * (255 - a) + 127) / 255)));
        }
      }
    }
  }
  return out;
}

}  // namespace bmp2pyr::testing
