/*
 * Loads the two semantic files through one shared routine, LoadSemFile, which decodes records
 * until one fails and then replaces the caller's table and count together. LoadSem and LoadSem2
 * differ only in the file name and the model members they pass.
 */
#include "dataset/sem_reader.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dataset/dataset_files.h"
#include "platform/byte_cursor.h"
#include "platform/file.h"

namespace bmp2pyr {
namespace {

// One record: int8 textLength, int32 value1, int32 value2, then the text.
bool ReadRecord(ByteCursor& cursor, sem& record) {
  std::span<const uint8_t> text;
  // The sign is tested before the cast to size_t, where -1 would become a huge length.
  if (!cursor.TryI8(record.textLength) || record.textLength < 0 || !cursor.TryI32(record.value1) ||
      !cursor.TryI32(record.value2) ||
      !cursor.TryBytes(static_cast<size_t>(record.textLength), text)) {
    return false;
  }
  record.text.assign(text.begin(), text.end());
  return true;
}

void LoadSemFile(const std::string& path, std::vector<sem>& table, int32_t& count) {
  std::vector<uint8_t> data;
  TryReadWholeFile(path, data);

  std::vector<sem> records;
  ByteCursor cursor(data);
  while (!cursor.AtEnd()) {
    sem record;
    if (!ReadRecord(cursor, record)) break;
    records.push_back(std::move(record));
  }
  // Growth by push_back can leave spare capacity that the model would keep; this asks for its
  // release.
  records.shrink_to_fit();
  table = std::move(records);
  count = static_cast<int32_t>(table.size());
}

}  // namespace

void LoadSem(DatasetModel& model, const std::string& folder) {
  LoadSemFile(DatasetFilePath(folder, kSemFile), model.semTable, model.semCount);
}

void LoadSem2(DatasetModel& model, const std::string& folder) {
  LoadSemFile(DatasetFilePath(folder, kSem2File), model.sem2Table, model.sem2Count);
}

}  // namespace bmp2pyr
