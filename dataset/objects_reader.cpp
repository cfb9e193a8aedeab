#include "dataset/objects_reader.h"

#include <cstdint>
#include <span>
#include <vector>

#include "dataset/dataset_files.h"
#include "platform/byte_cursor.h"
#include "platform/file.h"

namespace bmp2pyr {
namespace {

constexpr size_t kHeadSize = 12;
constexpr size_t kPointSize = 8;

// The 12-byte record head: metValue1, metValue2, pointCount, metValue4,
// metValue5, in file order.
bool ReadHead(ByteCursor& met, Obj& obj) {
  std::span<const uint8_t> head;
  if (!met.TryBytes(kHeadSize, head)) return false;
  const uint8_t* p = head.data();
  obj.metValue1 = static_cast<int16_t>(LoadU16(p + 0));
  obj.metValue2 = static_cast<int16_t>(LoadU16(p + 2));
  obj.pointCount = static_cast<int16_t>(LoadU16(p + 4));
  obj.metValue4 = LoadI32(p + 6);
  obj.metValue5 = static_cast<int16_t>(LoadU16(p + 10));
  return true;
}

// The points after the head; a count of 0 or below has none. Decoded from one
// span per object rather than field by field: this loop is where a large
// met.dat spends its time.
bool ReadPoints(ByteCursor& met, Obj& obj) {
  if (obj.pointCount <= 0) return true;
  const size_t count = static_cast<size_t>(obj.pointCount);
  std::span<const uint8_t> bytes;
  if (!met.TryBytes(count * kPointSize, bytes)) return false;
  obj.points.resize(count);
  const uint8_t* p = bytes.data();
  for (IPoint& point : obj.points) {
    point.x = LoadI32(p);
    point.y = LoadI32(p + 4);
    p += kPointSize;
  }
  return true;
}

}  // namespace

void LoadObjects(DatasetModel& model, const std::string& folder) {
  model.objects.clear();
  model.objectCount = 0;
  model.pointTotal = 0;

  std::vector<uint8_t> metData;
  std::vector<uint8_t> panData;
  TryReadWholeFile(DatasetFilePath(folder, kMetFile), metData);
  TryReadWholeFile(DatasetFilePath(folder, kPanNumFile), panData);

  ByteCursor met(metData);
  ByteCursor pan(panData);
  while (!met.AtEnd()) {
    Obj obj;
    if (!pan.TryI32(obj.panNum)) obj.panNum = 0;
    if (!ReadHead(met, obj) || !ReadPoints(met, obj)) break;
    // The count is 32-bit; past 2^31 points (a met.dat of 16 GiB) it wraps
    // as 32-bit arithmetic does instead of overflowing.
    model.pointTotal = static_cast<int32_t>(static_cast<uint32_t>(model.pointTotal) +
                                            static_cast<uint32_t>(obj.points.size()));
    model.objects.push_back(std::move(obj));
  }
  model.objectCount = static_cast<int32_t>(model.objects.size());
}

}  // namespace bmp2pyr
