/*
 * Produces the JPEG bytes of a web tile, either by handing out a stored payload untouched or by
 * composing, padding and encoding new pixels. Both Bytes overloads try the payload first when the
 * tile is stored; otherwise Compose fills region_, Deep Zoom tiles may halve it, and Encode lays
 * it on canvas_ and compresses it. These buffers are shared between the steps and reused for the
 * next tile, so each step relies on the one before it having run for the same tile.
 */
#include "web/tile_render.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "pyramid/pyramid_reader.h"
#include "pyramid/tile_extract.h"

namespace bmp2pyr {

// `in` and `out` must be different images, since `out` is resized before `in` is read.
void HalveRgb(const RgbImage& in, bool average, RgbImage& out) {
  out.Resize((in.width + 1) / 2, (in.height + 1) / 2);
  for (int32_t y = 0; y < out.height; ++y) {
    const uint8_t* upper = in.Row(2 * y);
    // For an input 5 rows high the output has 3, and its last one reads row 4 twice, as row 5 does
    // not exist. Columns are clamped the same way below.
    const uint8_t* lower = in.Row(std::min(2 * y + 1, in.height - 1));
    uint8_t* o = out.Row(y);
    for (int32_t x = 0; x < out.width; ++x) {
      const size_t left = size_t(2 * x) * 3;
      const size_t right = size_t(std::min(2 * x + 1, in.width - 1)) * 3;
      for (int c = 0; c < 3; ++c) {
        o[3 * x + c] = average ? static_cast<uint8_t>((upper[left + c] + upper[right + c] +
                                                       lower[left + c] + lower[right + c] + 2) /
                                                      4)
                               : upper[left + c];
      }
    }
  }
}

WebTileRenderer::WebTileRenderer(const Pyramid& pyramid, const WebLook& look)
    : pyramid_(pyramid), look_(look) {}

// False means the tile exists but was stored without pixels; the callers then draw the background
// in its place.
bool WebTileRenderer::ReadStored(int level, int64_t index) {
  const PyramidLevel* stored = pyramid_.FindLevel(level);
  assert(stored);
  pyramid_.ReadTilePayload(*stored, index, payload_);
  return !payload_.empty();
}

void WebTileRenderer::Compose(int level, const PixelRect& source) {
  // Cleared first, so that an empty source does not leave the previous tile's pixels for Encode,
  // which takes a height of 0 as nothing but background.
  region_.Resize(0, 0);
  if (source.empty()) return;
  const PyramidLevel* stored = pyramid_.FindLevel(level);
  assert(stored);
  ComposeRegion(pyramid_, *stored, source, region_, look_.background);
}

std::span<const uint8_t> WebTileRenderer::Encode(int level, int32_t width, int32_t height,
                                                 bool extend) {
  canvas_.resize(size_t(width) * size_t(height) * 4);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = canvas_.data() + size_t(y) * size_t(width) * 4;
    const bool has_row = region_.height > 0 && (y < region_.height || extend);
    const uint8_t* in = has_row ? region_.Row(std::min(y, region_.height - 1)) : nullptr;
    // The region's pixels, then its last one repeated (extend) or the
    // background out to the edge.
    const int32_t inside = in ? std::min(width, region_.width) : 0;
    for (int32_t x = 0; x < inside; ++x) {
      row[4 * x] = in[3 * x];
      row[4 * x + 1] = in[3 * x + 1];
      row[4 * x + 2] = in[3 * x + 2];
      row[4 * x + 3] = 0xFF;
    }
    // With a region 3 pixels wide on a canvas 4 wide and `extend` set, column 3 copies the pixel
    // at byte 6, that of column 2.
    const uint8_t* fill = in && extend ? in + size_t(region_.width - 1) * 3 : look_.background;
    for (int32_t x = inside; x < width; ++x) {
      std::memcpy(row + size_t(x) * 4, fill, 3);
      row[size_t(x) * 4 + 3] = 0xFF;
    }
  }
  TilePixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.layout = PixelLayout::kRgbx32;
  // The rows point into canvas_, which must not be resized until the encoder is done.
  pixels.rows.resize(size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    pixels.rows[size_t(y)] = canvas_.data() + size_t(y) * size_t(width) * 4;
  }
  const JpegTraits traits = look_.Of(level);
  return encoder_.Encode(pixels, traits.quality, traits.components == 1);
}

std::span<const uint8_t> WebTileRenderer::Bytes(const WebTile& tile) {
  if (tile.kind == WebTile::Kind::kStored) {
    if (ReadStored(tile.level, tile.storedTile)) return payload_;
    // A tile stored without pixels: the background.
    Compose(tile.level, {});
  } else {
    Compose(tile.level, tile.source);
  }
  return Encode(tile.level, tile.width, tile.height, tile.fill == WebTile::Fill::kNearest);
}

std::span<const uint8_t> WebTileRenderer::Bytes(const DziTile& tile) {
  if (tile.kind == DziTile::Kind::kStored) {
    if (ReadStored(tile.level, tile.storedTile)) return payload_;
    Compose(tile.level, {});
    return Encode(tile.level, tile.width, tile.height, false);
  }
  Compose(tile.level, tile.source);
  // Each pass rounds up, so a width of 5 becomes 3, then 2, and 1 stays 1. An empty region is left
  // alone and ends as background. Swapping keeps both buffers for reuse.
  for (int i = 0; i < tile.halvings && region_.width > 0; ++i) {
    HalveRgb(region_, look_.average, halved_);
    std::swap(region_, halved_);
  }
  // The pixel our floor rounding dropped repeats its neighbour; a level
  // without pixels at all stays background.
  return Encode(tile.level, tile.width, tile.height, true);
}

std::vector<uint8_t> RenderWebTile(const Pyramid& pyramid, const WebTile& tile,
                                   const WebLook& look) {
  WebTileRenderer renderer(pyramid, look);
  const std::span<const uint8_t> bytes = renderer.Bytes(tile);
  // Copied, because the span points into the renderer, which ends with this function.
  return {bytes.begin(), bytes.end()};
}

}  // namespace bmp2pyr
