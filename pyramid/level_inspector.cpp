#include "pyramid/level_inspector.h"

#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "platform/file.h"
#include "pyramid/level_header.h"

namespace bmp2pyr {

LevelFileInfo InspectLevelFile(const std::string& path, InspectDepth depth) {
  const File file = File::OpenRead(path);
  LevelFileInfo info;
  info.fileSize = file.Size();
  uint8_t h[kLevelHeaderBytes];
  const size_t got = file.ReadAt(0, h);
  const auto header = LevelHeader::Decode(std::span(h, got));
  if (!header) throw Error(path + ": not a tile pyramid level file (no \"PYR03\" header)");
  info.header = *header;
  const int32_t data_start = header->dataStart;

  auto problem = [&](std::string text) { info.problems.push_back(std::move(text)); };
  const int per_tile = header->BytesPerTile();
  const int64_t table_bytes = int64_t{data_start} - kLevelHeaderBytes;
  if (table_bytes < 0 || table_bytes % per_tile != 0 || uint64_t(data_start) > info.fileSize) {
    problem("data start " + std::to_string(data_start) + " does not fit the file");
    return info;
  }
  info.tileCount = table_bytes / per_tile;
  std::vector<uint8_t> table(static_cast<size_t>(table_bytes));
  file.ReadExactAt(kLevelHeaderBytes, table);

  int64_t previous_end = data_start;
  for (int64_t i = 0; i < info.tileCount; ++i) {
    const int32_t end = LoadI32(&table[static_cast<size_t>(i) * 4]);
    LevelFileInfo::Tile tile;
    tile.offset = previous_end;
    tile.size = int64_t{end} - previous_end;
    if (per_tile == 5) tile.kind = table[static_cast<size_t>(info.tileCount * 4 + i)];
    if (tile.size < 0 || uint64_t(end) > info.fileSize) {
      problem("tile " + std::to_string(i) + ": end offset " + std::to_string(end) +
              (tile.size < 0 ? " is below the one before" : " is past the end of the file"));
      tile.size = 0;
    } else if (tile.size > 0 && depth == InspectDepth::kIndex) {
      previous_end = end;
    } else if (tile.size > 0) {
      uint8_t first[2], last[2];
      file.ReadExactAt(static_cast<uint64_t>(tile.offset), first);
      file.ReadExactAt(static_cast<uint64_t>(end - 2), last);
      if (tile.size < 4 || first[0] != 0xFF || first[1] != 0xD8 || last[0] != 0xFF ||
          last[1] != 0xD9) {
        problem("tile " + std::to_string(i) + ": payload is not a whole JPEG stream");
      }
      previous_end = end;
    }
    info.tiles.push_back(tile);
  }
  if (uint64_t(previous_end) != info.fileSize) {
    problem("the last tile ends at " + std::to_string(previous_end) + " but the file has " +
            std::to_string(info.fileSize) + " bytes");
  }
  return info;
}

}  // namespace bmp2pyr
