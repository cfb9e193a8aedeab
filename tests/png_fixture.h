#pragma once

// Writes small PNG files with libpng, of any colour type and bit depth, from
// the stored sample values, for the PNG source's tests and fuzz seeds.

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <optional>
#include <vector>

namespace bmp2pyr::testing {

struct PngRecipe {
  int width = 1;
  int height = 1;
  int colourType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  // Stored values, width * height * channels of them, rows top first.
  std::vector<uint16_t> samples = {};
  std::vector<std::array<uint8_t, 3>> palette = {};         // PLTE, palette images
  std::vector<uint8_t> paletteAlpha = {};                   // tRNS of a palette image
  std::optional<std::array<uint16_t, 3>> transparent = {};  // tRNS of grey (first value) or RGB
  int compressionLevel = 6;
};

inline int PngChannels(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// The file's bytes; empty if libpng refused the recipe.
inline std::vector<uint8_t> MakePng(const PngRecipe& r) {
  const int channels = PngChannels(r.colourType);
  const size_t row_bytes = (static_cast<size_t>(r.width) * channels * r.depth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(r.height, std::vector<uint8_t>(row_bytes, 0));
  for (int y = 0; y < r.height; ++y) {
    for (int i = 0; i < r.width * channels; ++i) {
      const uint16_t v = r.samples.at(static_cast<size_t>(y) * r.width * channels + i);
      if (r.depth == 16) {
        rows[y][2 * i] = static_cast<uint8_t>(v >> 8);
        rows[y][2 * i + 1] = static_cast<uint8_t>(v);
      } else {  // packed from the most significant bit
        const int bit = i * r.depth;
        rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - r.depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());

  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_compression_level(png, r.compressionLevel);
  png_set_check_for_invalid_index(png, 0);  // indices past the palette are written on purpose
  png_set_IHDR(png, info, r.width, r.height, r.depth, r.colourType,
               r.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte;
  for (const auto& e : r.palette) plte.push_back({e[0], e[1], e[2]});
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
  if (!r.paletteAlpha.empty()) {
    png_set_tRNS(png, info, r.paletteAlpha.data(), static_cast<int>(r.paletteAlpha.size()),
                 nullptr);
  } else if (r.transparent) {
    png_color_16 colour{};
    colour.gray = (*r.transparent)[0];
    colour.red = (*r.transparent)[0];
    colour.green = (*r.transparent)[1];
    colour.blue = (*r.transparent)[2];
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace bmp2pyr::testing
