#include "pyramid/tile_encoder.h"

#include "bmpsource/tile_extract.h"
#include "platform/number.h"

namespace bmp2pyr {

int QualityFromText(const std::string& text) {
  return static_cast<int>(static_cast<uint32_t>(ReadNumber(text)) & 0xFF);
}

std::span<const uint8_t> EncodeTile(ConversionState& state, const RowBand& band,
                                    ConversionHost& host, JpegEncoder& encoder) {
  const LevelGrid& grid = state.grid;
  const TileGeometry tile = TileAt(grid, state.tileColumn, state.tileRow);
  const int32_t width = tile.scaledWidth();
  const int32_t height = tile.scaledHeight();
  state.tileWidth = tile.tileWidth;
  state.tileHeight = tile.tileHeight;
  state.tilePixelCount = int64_t{width} * height;
  state.tileDataOffset = state.source.RowOffset(tile.firstRow) +
                         tile.firstColumn * state.source.bytesPerPixel;

  // Read for every tile: the user may change them while a conversion runs.
  const int quality = QualityFromText(host.QualityText());
  const bool gray = host.IsGray();
  std::span<const uint8_t> payload;
  if (width > 0 && height > 0) {
    const int64_t first_column = tile.firstColumn / grid.levelScale;
    if (state.source.bytesPerPixel == 1) {
      ExtractTile8(band, state.palette, first_column, width, height, state.tileColors,
                   state.tilePixels);
    } else {
      ExtractTile24(band, first_column, width, height, state.tilePixels);
    }
    payload = encoder.Encode(state.tilePixels, quality, gray);
  }
  ++state.tilesDone;
  host.TileEncoded(state.tilesDone);
  return payload;
}

}  // namespace bmp2pyr
