// Writes small TIFF files of the forms the TIFF source reads, as seeds for
// tiff_source_fuzz:  make_tiff_seeds fuzz/corpus/tiff_source_fuzz
#include <cstdio>
#include <string>

#include "tests/tiff_fixture.h"

// Returns 2 for wrong usage, 1 if any seed could not be written and 0 otherwise. Nothing here
// creates the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tiff_seeds FOLDER\n");
    return 2;
  }
  using bmp2pyr::testing::TiffRecipe;
  // The size divides evenly into neither strips nor tiles: 11 rows make strips of 4, 4 and 3, and
  // tiles of 16 need two across, the second holding only 3 columns of picture. A `tile` of 0 asks
  // for strips.
  auto recipe = [](uint16_t photometric, int bits, uint16_t compression, uint32_t tile) {
    TiffRecipe r;
    r.width = 19;
    r.height = 11;
    r.rowsPerStrip = 4;
    r.photometric = photometric;
    r.bits = bits;
    r.compression = compression;
    r.tile = tile;
    return r;
  };
  struct Seed {
    const char* name;
    TiffRecipe recipe;
  };
  TiffRecipe rgba = recipe(PHOTOMETRIC_RGB, 8, COMPRESSION_NONE, 16);
  rgba.extra = 1;
  rgba.separate = true;
  TiffRecipe big = recipe(PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_PACKBITS, 0);
  big.big = true;
  TiffRecipe bottom_up = recipe(PHOTOMETRIC_PALETTE, 4, COMPRESSION_NONE, 0);
  // This orientation puts the first row at the bottom and the first column at the right, so
  // columns are reversed as well as rows.
  bottom_up.orientation = ORIENTATION_BOTRIGHT;
  TiffRecipe jpeg = recipe(PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG, 16);
  jpeg.smooth = true;
  const Seed seeds[] = {
      {"rgb8-lzw-strips", recipe(PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 0)},
      {"rgb16-deflate-tiles", recipe(PHOTOMETRIC_RGB, 16, COMPRESSION_ADOBE_DEFLATE, 16)},
      {"rgba8-separate-tiles", rgba},
      {"grey2-lzw", recipe(PHOTOMETRIC_MINISBLACK, 2, COMPRESSION_LZW, 0)},
      {"white1-bigtiff", big},
      {"palette4-bottom-up", bottom_up},
      {"palette8-zstd-tiles", recipe(PHOTOMETRIC_PALETTE, 8, COMPRESSION_ZSTD, 16)},
      {"cmyk8-packbits", recipe(PHOTOMETRIC_SEPARATED, 8, COMPRESSION_PACKBITS, 0)},
      {"ycbcr-raw", recipe(PHOTOMETRIC_YCBCR, 8, COMPRESSION_NONE, 0)},
      {"ycbcr-jpeg-tiles", jpeg},
  };
  int failed = 0;
  for (const Seed& s : seeds) {
    // libtiff may be built without some codecs, such as ZSTD; their seeds are left out without
    // counting as a failure.
    if (!TIFFIsCODECConfigured(s.recipe.compression)) continue;
    const std::string path = std::string(argv[1]) + "/" + s.name + ".tif";
    if (!bmp2pyr::testing::WriteTiff(path, {s.recipe})) {
      std::fprintf(stderr, "%s: not written\n", path.c_str());
      failed = 1;
    }
  }
  return failed;
}
