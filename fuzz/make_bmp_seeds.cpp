// make_bmp_seeds DIR: writes one small BMP of each form the BMP source reads
// into DIR (the seeds of bmp_source_fuzz).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/bmp_forms_fixture.h"

// Each seed is a bare BMP with no settings byte in front, because bmp_source_fuzz opens its whole
// input as the file and takes its settings from the length: size % 3 picks the background and 1 +
// size % 5 the band height. A change that alters a seed's length can therefore also change how it
// is read.
int main(int argc, char** argv) {
  using bmp2pyr::testing::BmpForm;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bmp_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // The index times a large odd constant, wrapped at 32 bits and cut below `most`, gives the same
  // picture on each run. With `most` 4 the values count 0, 1, 2, 3 and repeat; with 256 they jump:
  // 0, 177, 98.
  auto pixels = [](int32_t w, int32_t h, uint32_t most) {
    std::vector<uint32_t> p;
    for (int32_t i = 0; i < w * h; ++i) p.push_back(uint32_t(i * 2654435761u) % most);
    return p;
  };
  // For 6 x 4 pixels: a run 1 1 1 and the literals 2 3 4 (padded to an even length) fill the first
  // row. A delta of 2 right and 1 down then skips the second row, two 5s land at columns 2 and 3
  // of the third, and the last row gets a run of 8, two more than fit.
  const std::vector<uint8_t> rle8 = {0x03, 0x01, 0x00, 0x03, 0x02, 0x03, 0x04, 0x00,
                                     0x00, 0x00, 0x00, 0x02, 0x02, 0x01, 0x02, 0x05,
                                     0x00, 0x00, 0x08, 0x03, 0x00, 0x01};
  // For 7 x 3 pixels: the first row stops after 1 2 1 2 1, two short; the second is exactly full
  // with 3 4 5 and 0 1 0 1. The third holds 1 2 3 4 5 and a run A 0 A, which passes the row's end
  // by one and uses index 10 where the palette has 6 entries.
  const std::vector<uint8_t> rle4 = {0x05, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x50,
                                     0x04, 0x01, 0x00, 0x00, 0x00, 0x05, 0x12, 0x34,
                                     0x50, 0x00, 0x03, 0xA0, 0x00, 0x01};
  // The name becomes the file name, so it must be unique. Widths are chosen so that uncompressed
  // rows under 32 bits need padding to four bytes: 13 pixels of 1 bit fill 2 bytes and are stored
  // in 4.
  const std::vector<std::pair<std::string, BmpForm>> forms = {
      {"1-bit",
       {.width = 13, .height = 3, .bits = 1, .paletteEntries = 2, .pixels = pixels(13, 3, 2)}},
      {"2-bit-v5-topdown",
       {.width = 7,
        .height = 3,
        .bits = 2,
        .headerSize = 124,
        .topDown = true,
        .colorsUsed = 3,
        .paletteEntries = 3,
        .pixels = pixels(7, 3, 4)}},
      {"4-bit-os2v1",
       {.width = 5,
        .height = 3,
        .bits = 4,
        .headerSize = 12,
        .paletteEntries = 16,
        .pixels = pixels(5, 3, 16)}},
      {"8-bit-os2v2",
       {.width = 6,
        .height = 3,
        .bits = 8,
        .headerSize = 64,
        .paletteEntries = 256,
        .pixels = pixels(6, 3, 256)}},
      {"16-bit-555", {.width = 7, .height = 3, .bits = 16, .pixels = pixels(7, 3, 65536)}},
      {"16-bit-565",
       {.width = 7,
        .height = 3,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x7E0, 0x1F, 0},
        .pixels = pixels(7, 3, 65536)}},
      {"16-bit-4444",
       {.width = 5,
        .height = 3,
        .bits = 16,
        .compression = 6,
        .masks = {0xF00, 0xF0, 0xF, 0xF000},
        .pixels = pixels(5, 3, 65536)}},
      {"24-bit-os2v1",
       {.width = 5, .height = 3, .bits = 24, .headerSize = 12, .pixels = pixels(5, 3, 1u << 24)}},
      {"32-bit", {.width = 5, .height = 3, .bits = 32, .pixels = pixels(5, 3, 0xFFFFFFFFu)}},
      {"32-bit-v5-alpha",
       {.width = 5,
        .height = 3,
        .bits = 32,
        .headerSize = 124,
        .compression = 3,
        .topDown = true,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        .pixels = pixels(5, 3, 0xFFFFFFFFu)}},
      {"32-bit-10-10-10-2",
       {.width = 5,
        .height = 3,
        .bits = 32,
        .headerSize = 56,
        .compression = 3,
        .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
        .pixels = pixels(5, 3, 0xFFFFFFFFu)}},
      {"rle8",
       {.width = 6,
        .height = 4,
        .bits = 8,
        .compression = 1,
        .colorsUsed = 6,
        .paletteEntries = 6,
        .rle = rle8}},
      {"rle8-topdown",
       {.width = 6,
        .height = 4,
        .bits = 8,
        .compression = 1,
        .topDown = true,
        .colorsUsed = 6,
        .paletteEntries = 6,
        .rle = rle8}},
      {"rle4",
       {.width = 7,
        .height = 3,
        .bits = 4,
        .compression = 2,
        .colorsUsed = 6,
        .paletteEntries = 6,
        .rle = rle4}},
  };
  for (const auto& [name, form] : forms) {
    bmp2pyr::testing::WriteFile(dir / (name + ".bmp"), bmp2pyr::testing::MakeBmpForm(form));
  }
  bmp2pyr::testing::WriteFile(
      dir / "8-bit.bmp",
      bmp2pyr::testing::MakeBmp({.width = 7, .height = 3, .bits = 8, .colorsUsed = 16}));
  bmp2pyr::testing::WriteFile(dir / "24-bit.bmp",
                              bmp2pyr::testing::MakeBmp({.width = 7, .height = 3}));
  return 0;
}
