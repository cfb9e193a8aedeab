#include "pyramid/level_writer.h"

#include <limits>
#include <utility>
#include <vector>

#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "pyramid/level_header.h"

namespace bmp2pyr {

void WriteLevelFile(ConversionState& state, File& out, ConversionHost& host, EncoderPool& pool) {
  const LevelGrid& grid = state.grid;
  const LevelHeader header =
      MakeLevelHeader(state.source.imageWidth, state.source.imageHeight, grid,
                      ColorMode{state.colorMode}, Compression{state.compressionKind});
  const int32_t data_start = header.dataStart;
  BufferedWriter writer(out);
  writer.Write(header.Encode());
  // The index is written once its values are known; until then zeros hold
  // its place. For kind 3 the zeros after it are the final tile kind table:
  // every tile is a JPEG tile (kind 0).
  writer.Write(std::vector<uint8_t>(static_cast<size_t>(data_start - kLevelHeaderBytes), 0));

  std::vector<int32_t> tile_ends;
  tile_ends.reserve(static_cast<size_t>(grid.tileCount));
  state.tilesDone = 0;
  const bool encode = state.compressionKind == 0 || state.compressionKind == 3;
  if (!encode) {
    tile_ends.assign(static_cast<size_t>(grid.tileCount), data_start);
  } else {
    // Several encoders take a whole tile row each, so that a row's pixels
    // are read and encoded on one core; one row more than encoders is in
    // flight, so none waits while rows are written. A single encoder is
    // handed one tile at a time, each only once the one before it is
    // written, so that a settings change applies from the very next tile.
    const bool single = pool.encoders() == 1;

    auto write_next = [&] {
      const RowPayloads row = pool.TakeNext();
      size_t at = 0;
      for (const uint32_t size : row.sizes) {
        writer.Write(row.bytes.subspan(at, size));
        at += size;
        if (writer.offset() > uint64_t{std::numeric_limits<int32_t>::max()}) {
          throw Error(out.path() + ": level " + std::to_string(state.level) +
                      " outgrows 2 GiB, the most a level file can index; lower the quality");
        }
        tile_ends.push_back(static_cast<int32_t>(writer.offset()));
        ++state.tilesDone;
        host.TileEncoded(state.tilesDone);
      }
    };

    for (state.tileRow = 0; state.tileRow < grid.rowCount; ++state.tileRow) {
      const TileGeometry first = TileAt(grid, 0, state.tileRow);
      RowTask task;
      for (state.tileColumn = 0; state.tileColumn < grid.columnCount; ++state.tileColumn) {
        if (task.tiles.empty()) {
          if (pool.InFlight() == pool.capacity()) write_next();
          task.firstRow = first.firstRow;
          task.bandRows = first.scaledHeight();
          task.levelScale = grid.levelScale;
          task.loadBand = !single || state.tileColumn == 0;
        }
        task.tiles.push_back(MakeTileTask(state, host));
        if (single || state.tileColumn + 1 == grid.columnCount) {
          pool.Submit(std::move(task));
          task.tiles.clear();
        }
      }
    }
    while (pool.InFlight() > 0) write_next();
  }
  writer.Flush();

  std::vector<uint8_t> index;
  index.reserve(tile_ends.size() * 4);
  for (int32_t end : tile_ends) AppendI32(index, end);
  out.WriteAllAt(kLevelHeaderBytes, index);
}

}  // namespace bmp2pyr
