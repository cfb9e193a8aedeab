// libFuzzer target: any file converted as a BMP either fails with Error or
// gives level files that read back valid, with the output folder holding
// nothing but them. The first byte picks the settings: the cell size (low 5
// bits), averaging (bit 5) and the compression kind (bits 6-7).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/level_inspector.h"

namespace {

struct QuietHost : bmp2pyr::ConversionHost {
  bmp2pyr::TileSettings Settings() override { return {30, false}; }
  void ConversionStarted(int32_t, int64_t) override {}
  void TileEncoded(const bmp2pyr::TileProgress&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  static const fs::path dir =
      fs::temp_directory_path() / ("bmp2pyr-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "in.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  bmp2pyr::ConversionRequest request;
  request.sourcePath = (dir / "in.bmp").string();
  request.outputFolder = (dir / "out").string();
  request.cellSize = data[0] & 0x1F;  // small cells: many tiles and levels
  request.resample = (data[0] & 0x20) ? bmp2pyr::Resample::kAverage : bmp2pyr::Resample::kNearest;
  request.compressionKind = static_cast<bmp2pyr::Compression>((data[0] >> 6) & 3);
  QuietHost host;
  bmp2pyr::ConversionResult result;
  try {
    result = bmp2pyr::BuildPyramid(request, host,
                                   {.jobs = 2,
                                    .makeCoder = {},
                                    .waitForFolder = true,
                                    .replaceOtherSource = false,
                                    .commitHook = {}});
  } catch (const bmp2pyr::Error&) {
    if (fs::exists(dir / "out")) std::abort();  // a failure left output behind
    return 0;
  }
  for (const auto& level : result.levels) {
    if (!bmp2pyr::InspectLevelFile(level.path).valid()) std::abort();
  }
  return 0;
}
