/*
 * Checks a level file against its own header and index, and collects what it finds as text in one
 * LevelFileInfo. The header is decoded first; its data start gives the tile count and the table,
 * the table gives each tile's range, and those sizes give the grid. A missing header throws, a
 * data start that does not fit ends the check early, while field and tile findings are added to
 * problems and the work goes on. kIndex reads no payload, other depths look at both ends of each
 * non-empty one, and kDecode also decodes them.
 */
#include "pyramid/level_inspector.h"

#include "platform/commit_record.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "pyramid/jpeg_decoder.h"
#include "pyramid/level_format.h"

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

// Each payload decoded at its tile's size, one at a time: memory stays that
// of one tile, bounded by its payload's size (JpegDecoder).
template <class Problem>
void DecodeEveryPayload(const ReadableFile& file, const LevelFileInfo& info, Problem&& problem) {
  JpegDecoder decoder;
  std::vector<uint8_t> payload;
  RgbImage pixels;
  for (size_t i = 0; i < info.tiles.size(); ++i) {
    const LevelFileInfo::Tile& tile = info.tiles[i];
    const PixelRect rect = info.layout.TileRect(static_cast<int64_t>(i));
    if (tile.size == 0 || rect.empty()) continue;
    payload.resize(static_cast<size_t>(tile.size));
    file.ReadExactAt(static_cast<uint64_t>(tile.offset), payload);
    // An Error from the decoder becomes this tile's problem and the loop goes on. The read stands
    // outside the try, so an Error from it would end the inspection.
    try {
      decoder.Decode(payload, rect.width, rect.height, pixels);
    } catch (const Error& e) {
      problem("tile " + std::to_string(i) + ": " + e.what());
    }
  }
}

}  // namespace

LevelFileInfo InspectLevelFile(const std::string& path, InspectDepth depth) {
  return InspectLevelFile(ReadableFile::Open(path), depth);
}

LevelFileInfo InspectLevelFile(const ReadableFile& file, InspectDepth depth,
                               std::vector<int32_t>* ends) {
  const std::string& path = file.path();
  LevelFileInfo info;
  info.fileSize = file.Size();
  uint8_t h[kLevelHeaderBytes];
  const size_t got = file.ReadAt(0, h);
  // The read can come back shorter than the buffer; passing only the bytes got lets Decode refuse
  // a short file.
  const auto header = LevelHeader::Decode(std::span(h, got));
  if (!header) throw Error(path, "not a tile pyramid level file (no \"PYR03\" header)");
  info.header = *header;
  const int32_t data_start = header->dataStart;

  auto problem = [&](std::string text) { info.problems.push_back(std::move(text)); };
  CheckFields(*header, problem);
  if (HasPendingCommit(FolderOfPath(path))) {
    info.warnings.push_back(
        "a conversion's commit into this folder is pending; run pyrtool repair " +
        FolderOfPath(path));
  }
  const std::optional<int64_t> tile_count = TileCountOf(*header);
  // TileCountOf has ruled out a negative data start, so the cast keeps its value. The bound also
  // keeps the table allocated and read below within the file's size.
  if (!tile_count || uint64_t(data_start) > info.fileSize) {
    problem("data start " + std::to_string(data_start) + " does not fit the file");
    return info;
  }
  info.tileCount = *tile_count;
  std::vector<uint8_t> table(static_cast<size_t>(data_start - kLevelHeaderBytes));
  file.ReadExactAt(IndexEntryOffset(0), table);

  // Start of the next payload, since the index stores ends only. After a bad end it stays put:
  // with three tiles, data start 34 and ends 300, 250, 500, tile 1 is reported and set to size 0,
  // and tile 2 runs from 300 to 500.
  int64_t previous_end = data_start;
  std::vector<int64_t> sizes;
  sizes.reserve(static_cast<size_t>(info.tileCount));
  info.tiles.reserve(static_cast<size_t>(info.tileCount));  // the index fits the file
  if (ends) ends->reserve(static_cast<size_t>(info.tileCount));
  for (int64_t i = 0; i < info.tileCount; ++i) {
    const int32_t end = DecodeTileEnd(table, i);
    // Passed on as stored, so the caller gets the raw value even for a tile whose size is set to 0
    // below.
    if (ends) ends->push_back(end);
    LevelFileInfo::Tile tile;
    tile.offset = previous_end;
    tile.size = int64_t{end} - previous_end;
    tile.kind = DecodeTileKind(table, info.tileCount, i, header->compression);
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
    sizes.push_back(tile.size);
  }
  // A level without pixels has said so among the fields already.
  std::string grid_problem;
  info.layout = FindLevelLayout(*header, sizes, grid_problem);
  if (!grid_problem.empty() && header->levelWidth > 0 && header->levelHeight > 0) {
    problem(grid_problem);
  }
  // With no payload at all the last end is the data start, so such a file must stop there.
  if (uint64_t(previous_end) != info.fileSize) {
    problem("the last tile ends at " + std::to_string(previous_end) + " but the file has " +
            std::to_string(info.fileSize) + " bytes");
  }
  // TileRect divides by columns, so decoding needs a grid that fits.
  if (depth == InspectDepth::kDecode && info.layout.columns > 0 &&
      HasTileEncoder(header->compression)) {
    DecodeEveryPayload(file, info, problem);
  }
  return info;
}

}  // namespace bmp2pyr
