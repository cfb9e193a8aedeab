#include "app/convert_command.h"

#include "dataset/ndps_reader.h"
#include "dataset/objects_reader.h"
#include "dataset/sem_reader.h"
#include "dataset/struct_reader.h"
#include "platform/number.h"
#include "platform/path.h"

namespace bmp2pyr::app {

std::optional<uint8_t> CompressionKindOf(std::string_view text) {
  if (text == "jpeg") return 0;
  if (text == "lzw") return 1;
  if (text == "rle") return 2;
  if (text == "select") return 3;
  return std::nullopt;
}

bool RunConvertCommand(const ConvertTexts& texts, ConversionState& state, ConvertTarget& target) {
  state.sourcePath = texts.edit2;
  if (state.sourcePath.empty()) return false;
  state.outputFolder = texts.edit3;
  state.cellSize = ReadNumber(texts.edit1);
  // An unknown word keeps the kind of the previous command, not jpeg.
  if (const auto kind = CompressionKindOf(texts.comboBox1)) state.compressionKind = *kind;

  // Only the last character decides: every path ending in p is a bitmap.
  const char last = state.sourcePath.back();
  if (last == 'p' || last == 'P') {
    target.RunBitmapConversion(state);
  } else {
    // The folder is cut before any reader runs, so a path without '/'
    // fails with no file read.
    target.RunDatasetReaders(FolderOfPath(texts.edit2));
  }
  return true;
}

void RunDatasetReaders(DatasetModel& model, const std::string& folder) {
  LoadStruct(model, folder);  // sets ndpsSize, which LoadNdps needs
  LoadObjects(model, folder);
  LoadSem(model, folder);
  LoadSem2(model, folder);
  LoadNdps(model, folder);
}

}  // namespace bmp2pyr::app
