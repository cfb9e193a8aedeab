// libFuzzer target: any file read as a level file either is refused as one
// (Error) or is inspected without reading out of bounds, and what the check
// calls valid holds together: tiles back to back from the data start to the
// end of the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"
#include "pyramid/level_inspector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path dir =
      fs::temp_directory_path() / ("bmp2pyr-infofuzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "1.pyr";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  bmp2pyr::LevelFileInfo info;
  try {
    // Deep: every payload decoded too, in memory bounded by its size.
    info = bmp2pyr::InspectLevelFile(path.string(), bmp2pyr::InspectDepth::kDecode);
  } catch (const bmp2pyr::Error&) {
    return 0;
  }
  if (!info.valid()) return 0;
  int64_t at = info.header.dataStart;
  for (const auto& tile : info.tiles) {
    if (tile.size > 0 && tile.offset != at) std::abort();
    at += tile.size;
  }
  if (static_cast<uint64_t>(at) != info.fileSize ||
      info.tileCount != static_cast<int64_t>(info.tiles.size())) {
    std::abort();
  }
  return 0;
}
