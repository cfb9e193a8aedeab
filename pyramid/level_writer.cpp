#include "pyramid/level_writer.h"

#include <limits>
#include <vector>

#include "bmpsource/row_band.h"
#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "pyramid/level_header.h"

namespace bmp2pyr {

void WriteLevelFile(ConversionState& state, const File& source, File& out, ConversionHost& host,
                    JpegEncoder& encoder) {
  const LevelGrid& grid = state.grid;
  const int32_t data_start = LevelDataStart(grid.tileCount, state.compressionKind);
  BufferedWriter writer(out);
  writer.Write(LevelHeaderBytes(state.source.imageWidth, state.source.imageHeight, grid,
                                state.colorMode, state.compressionKind, state.reservedFlag));
  // The index is written once its values are known; until then zeros hold
  // its place. For kind 3 the zeros after it are the final tile kind table:
  // every tile is a JPEG tile (kind 0).
  writer.Write(std::vector<uint8_t>(static_cast<size_t>(data_start - kLevelHeaderBytes), 0));

  const bool encode = state.compressionKind == 0 || state.compressionKind == 3;
  std::vector<int32_t> tile_ends;
  tile_ends.reserve(static_cast<size_t>(grid.tileCount));
  RowBand band(source, state.source);
  state.tilesDone = 0;
  for (state.tileRow = 0; state.tileRow < grid.rowCount; ++state.tileRow) {
    if (encode) {
      const TileGeometry first = TileAt(grid, 0, state.tileRow);
      band.Load(first.firstRow, first.scaledHeight(), grid.levelScale);
    }
    for (state.tileColumn = 0; state.tileColumn < grid.columnCount; ++state.tileColumn) {
      if (encode) writer.Write(EncodeTile(state, band, host, encoder));
      if (writer.offset() > uint64_t{std::numeric_limits<int32_t>::max()}) {
        throw Error(out.path() + ": level " + std::to_string(state.level) +
                    " outgrows 2 GiB, the most a level file can index; lower the quality");
      }
      tile_ends.push_back(static_cast<int32_t>(writer.offset()));
    }
  }
  writer.Flush();

  std::vector<uint8_t> index;
  index.reserve(tile_ends.size() * 4);
  for (int32_t end : tile_ends) AppendI32(index, end);
  out.WriteAllAt(kLevelHeaderBytes, index);
}

}  // namespace bmp2pyr
