/*
 * Turns one tile of a band into its compressed payload: the band's bytes per pixel choose the
 * extraction, and the workspace's coder compresses what it yields.
 */
#include "pyramid/tile_encoder.h"

#include <cassert>

namespace bmp2pyr {

std::span<const uint8_t> EncodeTile(const TileTask& task, const PixelBand& band,
                                    TileWorkspace& workspace) {
  // Encode requires at least one pixel, so an empty tile must not reach it.
  if (task.width <= 0 || task.height <= 0) return {};
  if (band.bytesPerPixel == 1) {
    assert(task.palette != nullptr);
    ExtractTile8(band, *task.palette, task.firstColumn, task.width, task.height, workspace.colors,
                 workspace.pixels);
  } else {
    ExtractTile24(band, task.firstColumn, task.width, task.height, workspace.pixels);
  }
  return workspace.coder->Encode(workspace.pixels, task.settings.quality, task.settings.gray);
}

}  // namespace bmp2pyr
