// png_jpeg_seeds CORPUS_DIR: writes small valid PNGs and JPEGs of many forms
// into CORPUS_DIR/png_source_fuzz/ and CORPUS_DIR/jpeg_source_fuzz/, each
// behind the targets' settings byte, so that fuzzing starts inside the
// decoders rather than at their signatures.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/jpeg_fixture.h"
#include "tests/png_fixture.h"

namespace {

namespace fs = std::filesystem;
using bmp2pyr::testing::JpegRecipe;
using bmp2pyr::testing::PngRecipe;

// `bytes` is taken by value, so putting the settings byte in front leaves the caller's picture
// unchanged.
void Write(const fs::path& path, uint8_t settings, std::vector<uint8_t> bytes) {
  bytes.insert(bytes.begin(), settings);
  bmp2pyr::testing::WriteFile(path, bytes);
}

// Makes repeatable samples that fit `depth` bits. The shift drops the product's low bits, which
// would merely count up with i at small depths. Sample 1 is 20737779 after the shift: 1 at depth
// 1, 243 at depth 8 and 28403 at depth 16.
std::vector<uint16_t> Samples(int count, int depth) {
  std::vector<uint16_t> samples;
  for (int i = 0; i < count; ++i)
    samples.push_back(static_cast<uint16_t>((i * 2654435761u >> 7) % (1u << depth)));
  return samples;
}

// A ramp in steps of 7 with an extra jump of 31 every 13 bytes, wrapped at 256: byte 12 is 84,
// byte 13 is 122 and byte 40 is 373 - 256 = 117.
std::vector<uint8_t> Bytes(int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + (i / 13) * 31));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png_jpeg_seeds CORPUS_DIR\n");
    return 2;
  }
  const fs::path png_dir = fs::path(argv[1]) / "png_source_fuzz";
  const fs::path jpeg_dir = fs::path(argv[1]) / "jpeg_source_fuzz";
  fs::create_directories(png_dir);
  fs::create_directories(jpeg_dir);

  const struct {
    const char* name;
    int colourType, depth;
    bool interlaced;
    bool transparent;
  } pngs[] = {
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey4-interlaced", PNG_COLOR_TYPE_GRAY, 4, true, false},
      {"grey16-trns", PNG_COLOR_TYPE_GRAY, 16, false, true},
      {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"rgb16-trns-interlaced", PNG_COLOR_TYPE_RGB, 16, true, true},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
      {"rgba16-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
      {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, true},
      {"palette8-interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, false},
  };
  // One counter runs through both tables, so the PNGs get settings 0 to 9 and the JPEGs 10 to 17.
  // Adding or moving a row changes the settings of the seeds after it.
  uint8_t settings = 0;
  for (const auto& p : pngs) {
    // Nine pixels leave a partly used last byte at low depths: a 1-bit row takes 9 bits, so 2
    // bytes.
    PngRecipe r{.width = 9,
                .height = 7,
                .colourType = p.colourType,
                .depth = p.depth,
                .interlaced = p.interlaced};
    r.samples = Samples(r.width * r.height * bmp2pyr::testing::PngChannels(p.colourType), p.depth);
    if (p.colourType == PNG_COLOR_TYPE_PALETTE) {
      // There is one entry for each value a sample can take, 4 at depth 2 and 256 at depth 8, so
      // no pixel points past the palette. The colours wrap at 256.
      for (int i = 0; i < (1 << p.depth); ++i)
        r.palette.push_back({uint8_t(i * 40), uint8_t(255 - i), uint8_t(i * 3)});
      // PNG allows fewer alphas than palette entries: entry 0 is clear, entry 1 half clear and the
      // rest opaque.
      if (p.transparent) r.paletteAlpha = {0, 128};
    } else if (p.transparent) {
      // The transparent colour is taken from the first samples, so at least the first pixel
      // matches it. For grey only the first value describes that pixel; the other two belong to
      // its neighbours.
      r.transparent = {r.samples[0], r.samples[1], r.samples[2]};
    }
    Write(png_dir / (std::string("seed-") + p.name), settings++, bmp2pyr::testing::MakePng(r));
  }

  const struct {
    const char* name;
    J_COLOR_SPACE input, stored;
    bool adobe, progressive, arithmetic, subsampled;
    int restartRows;
  } jpegs[] = {
      {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, false, false, 0},
      {"ycbcr-420-restarts", JCS_RGB, JCS_YCbCr, false, false, false, true, 1},
      {"ycbcr-420-progressive", JCS_RGB, JCS_YCbCr, false, true, false, true, 0},
      {"rgb", JCS_RGB, JCS_RGB, true, false, false, false, 0},
      {"cmyk", JCS_CMYK, JCS_CMYK, false, false, false, false, 0},
      {"adobe-cmyk-progressive", JCS_CMYK, JCS_CMYK, true, true, false, false, 0},
      {"adobe-ycck", JCS_CMYK, JCS_YCCK, true, false, false, true, 0},
      {"ycbcr-arithmetic", JCS_RGB, JCS_YCbCr, false, false, true, true, 0},
  };
  for (const auto& j : jpegs) {
    // 19 x 17 is no multiple of the 8 x 8 JPEG block, so the right and bottom edges end in partial
    // blocks.
    JpegRecipe r{.width = 19,
                 .height = 17,
                 .input = j.input,
                 .stored = j.stored,
                 .adobeMarker = j.adobe,
                 .progressive = j.progressive,
                 .arithmetic = j.arithmetic,
                 .quality = 75,
                 .subsampled = j.subsampled,
                 .restartRows = j.restartRows};
    // The count follows the colour space handed to the encoder, not the stored one: the YCCK seed
    // is fed CMYK, so it needs 19 * 17 * 4 = 1292 bytes.
    const int components = j.input == JCS_GRAYSCALE ? 1 : j.input == JCS_CMYK ? 4 : 3;
    r.samples = Bytes(r.width * r.height * components);
    Write(jpeg_dir / (std::string("seed-") + j.name), settings++, bmp2pyr::testing::MakeJpeg(r));
  }
  // A progressive file claiming 8000 pixels a byte, whose coefficients libjpeg
  // would hold whole (260 MiB): refused when opened.
  Write(jpeg_dir / "seed-progressive-bomb", 0, bmp2pyr::testing::ProgressiveBomb(11000));
  return 0;
}
