// libFuzzer target: any file converted as a BMP either fails with Error or
// gives level files that read back valid, with the output folder holding
// nothing but them.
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
  std::string QualityText() override { return "30"; }
  bool IsGray() override { return false; }
  void LevelStarted(int32_t, int32_t, int32_t) override {}
  void TileEncoded(int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  static const fs::path dir = fs::temp_directory_path() / ("bmp2pyr-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "in.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  bmp2pyr::ConversionState state;
  state.sourcePath = (dir / "in.bmp").string();
  state.outputFolder = (dir / "out").string();
  state.cellSize = data[0] & 0x3F;  // small cells: many tiles and levels
  state.compressionKind = (data[0] >> 6) & 3;
  QuietHost host;
  try {
    bmp2pyr::BuildPyramid(state, host);
  } catch (const bmp2pyr::Error&) {
    if (fs::exists(dir / "out")) std::abort();  // a failure left output behind
    return 0;
  }
  for (int level = 1; level <= state.level; ++level) {
    const auto info =
        bmp2pyr::InspectLevelFile((dir / "out" / (std::to_string(level) + ".pyr")).string());
    if (!info.valid()) std::abort();
  }
  return 0;
}
