// make_seeds CORPUS_DIR: writes valid inputs of every form each fuzz target
// reads into CORPUS_DIR/<target>/, so that fuzzing starts past the format
// checks: small BMPs of every supported form behind the conversion target's
// settings byte, the level files they convert to, and a whole dataset.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pyramid/build_pyramid.h"
#include "tests/bmp_fixture.h"
#include "tests/dataset_fixture.h"
#include "tests/pyramid_fixture.h"

namespace {

namespace fs = std::filesystem;
using bmp2pyr::testing::BmpRecipe;

struct QuietHost : bmp2pyr::ConversionHost {
  bmp2pyr::TileSettings Settings() override { return {30, false}; }
  void ConversionStarted(int32_t, int64_t) override {}
  void TileEncoded(const bmp2pyr::TileProgress&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  for (const char* target : {"convert_fuzz", "info_fuzz", "dataset_fuzz"}) {
    fs::create_directories(corpus / target);
  }
  const fs::path work = fs::temp_directory_path() / "bmp2pyr-seeds";
  fs::remove_all(work);
  fs::create_directories(work);

  const std::vector<std::pair<std::string, BmpRecipe>> forms = {
      {"24", {.width = 23, .height = 17}},
      {"8", {.width = 23, .height = 17, .bits = 8}},
      {"24-topdown", {.width = 19, .height = 13, .topDown = true}},
      {"8-topdown-v4",
       {.width = 19, .height = 13, .bits = 8, .infoHeaderSize = 108, .topDown = true}},
      {"24-v5-trailing", {.width = 21, .height = 11, .infoHeaderSize = 124, .trailingBytes = 6}},
      {"24-52", {.width = 9, .height = 30, .infoHeaderSize = 52}},
      {"8-56-16colours",
       {.width = 30, .height = 9, .bits = 8, .infoHeaderSize = 56, .colorsUsed = 16}},
  };
  // Cell 4 nearest jpeg, cell 5 average jpeg, cell 3 select, cell 10 lzw.
  const std::vector<uint8_t> settings = {0x04, 0x25, 0xC3, 0x4A};
  for (const auto& [name, recipe] : forms) {
    const auto bmp = bmp2pyr::testing::MakeBmp(recipe);
    for (const uint8_t s : settings) {
      std::vector<uint8_t> seed{s};
      seed.insert(seed.end(), bmp.begin(), bmp.end());
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%02x", s);
      bmp2pyr::testing::WriteFile(corpus / "convert_fuzz" / (name + suffix), seed);
    }
    bmp2pyr::testing::WriteFile(work / "src.bmp", bmp);
    QuietHost host;
    const auto result =
        bmp2pyr::BuildPyramid({(work / "src.bmp").string(), (work / name).string(), 5,
                               bmp2pyr::Compression::kSelect, bmp2pyr::Resample::kNearest},
                              host);
    for (const auto& level : result.levels) {
      fs::copy_file(level.path, corpus / "info_fuzz" / (name + "-" + std::to_string(level.level)),
                    fs::copy_options::overwrite_existing);
    }
  }

  // A dataset: the six files one after another, cut at the bytes FE FF.
  using bmp2pyr::test::Bytes;
  const Bytes ndps = Bytes().I16(7).U8(2).Text("OK").I16(-3).U8(3).Raw({0xCC, 0xE8, 0xF0});
  const std::vector<std::vector<uint8_t>> files = {
      Bytes()
          .I32(1)
          .I32(2)
          .I32(3)
          .I32(4)
          .I32(5)
          .I32(50)
          .I32(40)
          .I32(30)
          .I32(-9)
          .I32(static_cast<int32_t>(ndps.size()))
          .I32(2)
          .I32(1)
          .I32(7)
          .I32(0)
          .I32(2)
          .I32(-1)
          .I32(2)
          .I32(-5),
      Bytes().I16(5).I16(7).I16(2).I32(42).I16(3).I32(100).I32(200).I32(300).I32(400),
      Bytes().I32(9),
      Bytes().U8(3).I32(10).I32(20).Text("ABC"),
      Bytes().U8(1).I32(3).I32(4).Text("x"),
      ndps,
  };
  std::vector<uint8_t> dataset;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) dataset.insert(dataset.end(), {0xFE, 0xFF});
    dataset.insert(dataset.end(), files[i].begin(), files[i].end());
  }
  bmp2pyr::testing::WriteFile(corpus / "dataset_fuzz" / "dataset", dataset);

  // Levels of a few bytes claiming a tile of 65500 x 65500 pixels: memory
  // must stay bounded by what the file holds.
  for (const auto compression : {bmp2pyr::Compression::kJpeg, bmp2pyr::Compression::kSelect}) {
    const std::string name =
        compression == bmp2pyr::Compression::kJpeg ? "bomb-jpeg" : "bomb-select";
    const auto level = bmp2pyr::testing::JpegBombLevel(65500, 65500, compression);
    for (const char* target : {"info_fuzz", "level_reader_fuzz"}) {
      fs::create_directories(corpus / target);
      bmp2pyr::testing::WriteFile(corpus / target / name, level);
    }
  }
  fs::remove_all(work);
  return 0;
}
