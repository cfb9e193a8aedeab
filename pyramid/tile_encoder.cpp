#include "pyramid/tile_encoder.h"

#include "bmpsource/tile_extract.h"
#include "platform/number.h"

namespace bmp2pyr {

int QualityFromText(const std::string& text) {
  return static_cast<int>(static_cast<uint32_t>(ReadNumber(text)) & 0xFF);
}

TileTask MakeTileTask(ConversionState& state, ConversionHost& host) {
  const LevelGrid& grid = state.grid;
  const TileGeometry tile = TileAt(grid, state.tileColumn, state.tileRow);
  TileTask task;
  task.palette = state.source.bytesPerPixel == 1 ? &state.palette : nullptr;
  task.firstColumn = tile.firstColumn / grid.levelScale;
  task.width = tile.scaledWidth();
  task.height = tile.scaledHeight();
  // Read for every tile: the user may change them while a conversion runs.
  task.quality = QualityFromText(host.QualityText());
  task.gray = host.IsGray();

  state.tileWidth = tile.tileWidth;
  state.tileHeight = tile.tileHeight;
  state.tilePixelCount = int64_t{task.width} * task.height;
  state.tileDataOffset =
      state.source.RowOffset(tile.firstRow) + tile.firstColumn * state.source.bytesPerPixel;
  return task;
}

std::span<const uint8_t> EncodeTile(const TileTask& task, const RowBand& band,
                                    TileWorkspace& workspace) {
  if (task.width <= 0 || task.height <= 0) return {};
  if (task.palette != nullptr) {
    ExtractTile8(band, *task.palette, task.firstColumn, task.width, task.height,
                 workspace.colors, workspace.pixels);
  } else {
    ExtractTile24(band, task.firstColumn, task.width, task.height, workspace.pixels);
  }
  return workspace.coder->Encode(workspace.pixels, task.quality, task.gray);
}

}  // namespace bmp2pyr
