#include "dataset/struct_reader.h"

#include <cstdint>
#include <span>
#include <vector>

#include "dataset/dataset_files.h"
#include "platform/byte_cursor.h"
#include "platform/file.h"

namespace bmp2pyr {
namespace {

constexpr size_t kHeaderSize = 44;

void ReadHeader(ByteCursor& cursor, DatasetModel& model) {
  int32_t* const members[] = {
      &model.headerValue1, &model.headerValue2, &model.headerValue3, &model.headerValue4,
      &model.headerValue5, &model.objectCount,  &model.semCount,     &model.sem2Count,
      &model.headerValue9, &model.ndpsSize,     &model.cellsPerRow,
  };
  static_assert(sizeof(members) / sizeof(members[0]) * 4 == kHeaderSize);
  for (int32_t* member : members) cursor.TryI32(*member);  // size checked by the caller
}

// One cell: an int32 count n, then n int32 values (none when n <= 0).
bool ReadCell(ByteCursor& cursor, StructTable& table, std::vector<int32_t>& values) {
  int32_t n;
  if (!cursor.TryI32(n)) return false;
  if (n <= 0) {
    table.AddCell(nullptr, 0);
    return true;
  }
  const size_t count = static_cast<size_t>(n);
  // Checked before allocating, so a wild count in a damaged file costs nothing.
  if (count > cursor.remaining() / 4) return false;
  std::span<const uint8_t> bytes;
  cursor.TryBytes(count * 4, bytes);
  values.resize(count);
  for (size_t k = 0; k < count; ++k) values[k] = LoadI32(bytes.data() + 4 * k);
  table.AddCell(values.data(), count);
  return true;
}

// Adds one row to the table, or nothing when the row is cut short.
bool ReadRow(ByteCursor& cursor, int32_t cellsPerRow, StructTable& table,
             std::vector<int32_t>& values) {
  // Every cell takes at least its 4 count bytes.
  if (static_cast<size_t>(cellsPerRow) > cursor.remaining() / 4) return false;
  table.StartRow(static_cast<size_t>(cellsPerRow));
  for (int32_t k = 0; k < cellsPerRow; ++k) {
    if (!ReadCell(cursor, table, values)) {
      table.DropPartialRow();
      return false;
    }
  }
  return true;
}

}  // namespace

void LoadStruct(DatasetModel& model, const std::string& folder) {
  std::vector<uint8_t> data;
  TryReadWholeFile(DatasetFilePath(folder, kStructFile), data);

  // Everything this reader fills starts at 0/empty, so a short file leaves
  // nothing of an earlier load behind.
  model.headerValue1 = model.headerValue2 = model.headerValue3 = 0;
  model.headerValue4 = model.headerValue5 = model.objectCount = 0;
  model.semCount = model.sem2Count = model.headerValue9 = 0;
  model.ndpsSize = model.cellsPerRow = model.structRowCount = 0;
  model.structTable.clear();
  if (data.size() < kHeaderSize) return;

  ByteCursor cursor(data);
  ReadHeader(cursor, model);

  // A row without cells would use no bytes, so the body cannot tell how many
  // there are: none are read.
  if (model.cellsPerRow <= 0) return;
  std::vector<int32_t> values;  // one cell's, reused
  while (!cursor.AtEnd()) {
    if (!ReadRow(cursor, model.cellsPerRow, model.structTable, values)) break;
  }
  model.structRowCount = static_cast<int32_t>(model.structTable.size());
}

}  // namespace bmp2pyr
