#include "app/convert_command.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/number.h"
#include "platform/path.h"
#include "pyramid/compression_names.h"
#include "raster/open_raster.h"

namespace bmp2pyr::app {
namespace {

// The window's text for a path whose folder cannot be cut; the core's
// message names the path instead.
constexpr char kRangeCheckError[] = "Range check error";

// The words of the window's resample choice.
constexpr std::array<std::pair<std::string_view, Resample>, 2> kResampleNames{{
    {"nearest", Resample::kNearest},
    {"average", Resample::kAverage},
}};

bool EndsInDat(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return tail == ".dat";
}

}  // namespace

std::string WindowFolderOfPath(const std::string& path) {
  if (path.find('/') == std::string::npos) throw Error(kRangeCheckError);
  return FolderOfPath(path);
}

int QualityFromText(const std::string& text) {
  return static_cast<int>(static_cast<uint32_t>(ReadNumber(text)) & 0xFF);
}

bool RunConvertCommand(const ConvertTexts& texts, ConversionRequest& state, ConvertTarget& target) {
  state.sourcePath = texts.edit2;
  if (state.sourcePath.empty()) return false;
  state.outputFolder = texts.edit3;
  state.cellSize = ReadNumber(texts.edit1);
  // An unknown word keeps the kind of the previous command, not jpeg.
  if (const auto kind = CompressionNamed(texts.comboBox1)) state.compressionKind = *kind;
  for (const auto& [name, resample] : kResampleNames) {
    if (name == texts.comboBox2) state.resample = resample;
  }

  // Every path ending in p is a bitmap, and so is any file that holds a
  // raster image, whatever its name (a .tif, .png, .jpg ...).
  const char last = state.sourcePath.back();
  if (last == 'p' || last == 'P' ||
      RasterFormatOfFile(state.sourcePath) != RasterFormat::kUnknown) {
    try {
      target.RunBitmapConversion(state);
    } catch (const Error& e) {
      // The conversion cuts the source's folder when no output folder is
      // given, once the source has been read.
      if (IsNoFolderError(e)) throw Error(kRangeCheckError);
      throw;
    }
  } else {
    // A typo must not pass for an empty dataset. A dataset's readers work
    // on its folder, so a missing .dat file still names one.
    struct stat st;
    if (!EndsInDat(state.sourcePath) && ::stat(state.sourcePath.c_str(), &st) != 0) {
      throw Error(state.sourcePath, std::string("cannot open: ") + std::strerror(errno));
    }
    // The folder is cut before any reader runs, so a path without '/'
    // fails with no file read.
    target.LoadDataset(WindowFolderOfPath(texts.edit2));
  }
  return true;
}

}  // namespace bmp2pyr::app
