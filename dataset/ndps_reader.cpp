#include "dataset/ndps_reader.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "dataset/dataset_files.h"
#include "platform/byte_cursor.h"
#include "platform/file.h"

namespace bmp2pyr {
namespace {

// One record: int16 code, int8 textLength, then the text. The name ends at
// the first zero byte of the text; the next record still starts after all
// textLength bytes.
bool ReadRecord(ByteCursor& cursor, Ndp& record) {
  std::span<const uint8_t> text;
  if (!cursor.TryI16(record.code) || !cursor.TryI8(record.textLength) || record.textLength < 0 ||
      !cursor.TryBytes(static_cast<size_t>(record.textLength), text)) {
    return false;
  }
  const auto end = std::find(text.begin(), text.end(), uint8_t{0});
  record.name.assign(text.begin(), end);
  return true;
}

}  // namespace

void LoadNdps(DatasetModel& model, const std::string& folder) {
  model.ndps.clear();
  if (model.ndpsSize <= 0) return;

  std::vector<uint8_t> data;
  TryReadWholeFile(DatasetFilePath(folder, kNdpsFile), data);

  const size_t limit = static_cast<size_t>(model.ndpsSize);
  ByteCursor cursor(data);
  Ndp record;  // reused: the table keeps its own copy
  while (cursor.position() < limit && !cursor.AtEnd()) {
    if (!ReadRecord(cursor, record)) break;
    model.ndps.push_back(record);
  }
}

}  // namespace bmp2pyr
