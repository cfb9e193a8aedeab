#include "pyramid/build_pyramid.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/cores.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/staged_output.h"
#include "pyramid/encoder_pool.h"
#include "pyramid/level_header.h"
#include "pyramid/level_writer.h"

namespace bmp2pyr {
namespace {

// The level number of a name we write ("12.pyr"), or 0 for any other name.
int LevelNumberOf(const std::string& name) {
  if (name.size() < 5 || name.size() > 14 || !name.ends_with(".pyr") || name[0] < '1' ||
      name[0] > '9') {
    return 0;
  }
  int64_t n = 0;
  for (size_t i = 0; i + 4 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n > 1'000'000 ? 0 : static_cast<int>(n);
}

bool StartsWithMagic(const std::string& path) {
  try {
    const File file = File::OpenRead(path);
    uint8_t magic[5];
    return file.ReadAt(0, magic) == 5 && std::memcmp(magic, kLevelMagic, 5) == 0;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

void RemoveStaleLevels(const std::string& folder, int last_level) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const int n = LevelNumberOf(name);
    if (n <= last_level || !entry.is_regular_file(ec)) continue;
    const std::string path = entry.path().string();
    if (StartsWithMagic(path) && ::unlink(path.c_str()) != 0) {
      throw Error(
          path + ": cannot remove this level of an older, deeper pyramid: " + std::strerror(errno));
    }
  }
}

void BuildPyramid(ConversionState& state, ConversionHost& host, const ConversionOptions& options) {
  const File source = File::OpenRead(state.sourcePath);
  state.sourceFileSize = static_cast<int64_t>(source.Size());
  std::vector<uint8_t> head(std::min<size_t>(kBmpHeaderBytes, state.sourceFileSize));
  source.ReadExactAt(0, head);
  state.source = ParseBmpHeader(head, state.sourceFileSize, state.sourcePath);
  state.colorMode = state.source.colorMode;
  state.palette = state.colorMode == 2 ? ReadPalette(source, state.source) : Palette{};

  std::vector<LevelGrid> levels;
  try {
    levels = PlanPyramid(state.source.imageWidth, state.source.imageHeight, state.cellSize);
  } catch (const Error& e) {
    throw Error(state.sourcePath + ": " + e.what());
  }
  // Absolute now: the window may change the current folder while a
  // conversion runs, and the files must be put in place where they were
  // staged.
  const std::string folder = MakeAbsolute(
      state.outputFolder.empty() ? FolderOfPath(state.sourcePath) : state.outputFolder);

  const int jobs = options.jobs > 0 ? options.jobs : UsableCores();
  StagedOutput output(folder);
  // After `source`: the pool's encoders read it until the pool is gone.
  EncoderPool pool(jobs, source, state.source, options.makeCoder);
  const int32_t level_count = static_cast<int32_t>(levels.size());
  for (int32_t i = 0; i < level_count; ++i) {
    state.level = i + 1;
    state.grid = levels[i];
    host.LevelStarted(state.level, level_count, state.grid.tileCount);
    File& out = output.Create(std::to_string(state.level) + ".pyr");
    WriteLevelFile(state, out, host, pool);
  }
  if (state.colorMode == 2) WriteColorTable(output.Create("colorTable.txt"), state.palette);
  output.Commit();
  RemoveStaleLevels(output.folder(), level_count);
}

}  // namespace bmp2pyr
