#include "pyramid/level_inspector.h"

#include "platform/byte_cursor.h"
#include "platform/commit_record.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "pyramid/level_header.h"

namespace bmp2pyr {
namespace {

template <class Problem>
void CheckFields(const LevelHeader& h, Problem&& problem) {
  const int mode = static_cast<int>(h.colorMode);
  if (h.colorMode != ColorMode::kRgb24 && h.colorMode != ColorMode::kPalette8) {
    problem("colour mode " + std::to_string(mode) + ": must be 0 (24-bit) or 2 (8-bit palette)");
  }
  if (static_cast<int>(h.compression) > static_cast<int>(Compression::kSelect)) {
    problem("compression " + std::to_string(static_cast<int>(h.compression)) + ": must be 0 to 3");
  }
  if (h.reservedFlag != 0) {
    problem("reserved flag " + std::to_string(h.reservedFlag) + ": must be 0");
  }
  if (h.levelWidth <= 0)
    problem("level width " + std::to_string(h.levelWidth) + ": must be positive");
  if (h.levelHeight <= 0) {
    problem("level height " + std::to_string(h.levelHeight) + ": must be positive");
  }
}

// Columns of a level: ceil(width / edge), and one more of empty tiles when
// the source's width is not a multiple of the level's scale (likewise rows);
// one tile when the edge is 0 or covers the whole level.
template <class Problem>
void CheckGrid(const LevelHeader& h, int64_t tile_count, Problem&& problem) {
  if (h.levelWidth <= 0 || h.levelHeight <= 0) return;
  if (h.tileEdge == 0) {
    if (tile_count != 1) {
      problem("tile count " + std::to_string(tile_count) + ": a tile edge of 0 means one tile");
    }
    return;
  }
  const int64_t columns = (int64_t{h.levelWidth} + h.tileEdge - 1) / h.tileEdge;
  const int64_t rows = (int64_t{h.levelHeight} + h.tileEdge - 1) / h.tileEdge;
  for (int64_t c : {columns, columns + 1}) {
    for (int64_t r : {rows, rows + 1}) {
      if (c * r == tile_count) return;
    }
  }
  problem("tile count " + std::to_string(tile_count) + " does not fit a " +
          std::to_string(h.levelWidth) + " x " + std::to_string(h.levelHeight) +
          " level with tile edge " + std::to_string(h.tileEdge) + " (" + std::to_string(columns) +
          " x " + std::to_string(rows) + " tiles, with at most one more column and row)");
}

}  // namespace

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
  CheckFields(*header, problem);
  if (HasPendingCommit(FolderOfPath(path))) {
    info.warnings.push_back(
        "a conversion's commit into this folder is pending; run pyrtool repair " +
        FolderOfPath(path));
  }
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
  CheckGrid(*header, info.tileCount, problem);
  if (uint64_t(previous_end) != info.fileSize) {
    problem("the last tile ends at " + std::to_string(previous_end) + " but the file has " +
            std::to_string(info.fileSize) + " bytes");
  }
  return info;
}

}  // namespace bmp2pyr
