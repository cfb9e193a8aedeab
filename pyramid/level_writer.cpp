#include "pyramid/level_writer.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <vector>

#include "bmpsource/row_band.h"
#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "pyramid/encoder_pool.h"
#include "pyramid/level_header.h"

namespace bmp2pyr {

void WriteLevelFile(ConversionState& state, const File& source, File& out, ConversionHost& host,
                    int jobs, const TileCoderFactory& make_coder) {
  const LevelGrid& grid = state.grid;
  const int32_t data_start = LevelDataStart(grid.tileCount, state.compressionKind);
  BufferedWriter writer(out);
  writer.Write(LevelHeaderBytes(state.source.imageWidth, state.source.imageHeight, grid,
                                state.colorMode, state.compressionKind, state.reservedFlag));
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
    // While threads encode the tiles of one row, the next row's band is
    // read; a band is reloaded only once every tile of its last row has
    // been written. The pool is declared after the bands so that its
    // threads are stopped before the bands go, on every way out.
    const size_t band_count = jobs > 1 ? 3 : 1;
    std::deque<RowBand> bands;
    for (size_t i = 0; i < band_count; ++i) bands.emplace_back(source, state.source);
    // Two rows of tiles in flight: the encoders work on one row while the
    // next band is read. A single encoder takes each tile as it is handed
    // out, so a settings change applies from the very next tile.
    const int64_t in_flight =
        jobs > 1 ? std::max(2 * int64_t{grid.columnCount}, int64_t{16} * jobs) : 1;
    EncoderPool pool(jobs, make_coder, in_flight);

    auto write_next = [&] {
      writer.Write(pool.TakeNext());
      if (writer.offset() > uint64_t{std::numeric_limits<int32_t>::max()}) {
        throw Error(out.path() + ": level " + std::to_string(state.level) +
                    " outgrows 2 GiB, the most a level file can index; lower the quality");
      }
      tile_ends.push_back(static_cast<int32_t>(writer.offset()));
      ++state.tilesDone;
      host.TileEncoded(state.tilesDone);
    };

    for (state.tileRow = 0; state.tileRow < grid.rowCount; ++state.tileRow) {
      const int64_t reuse_after =
          (int64_t{state.tileRow} - int64_t(band_count) + 1) * grid.columnCount;
      while (int64_t(tile_ends.size()) < reuse_after) write_next();
      RowBand& band = bands[static_cast<size_t>(state.tileRow) % band_count];
      const TileGeometry first = TileAt(grid, 0, state.tileRow);
      band.Load(first.firstRow, first.scaledHeight(), grid.levelScale);
      for (state.tileColumn = 0; state.tileColumn < grid.columnCount; ++state.tileColumn) {
        if (pool.InFlight() == pool.capacity()) write_next();
        pool.Submit(MakeTileTask(state, band, host));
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
