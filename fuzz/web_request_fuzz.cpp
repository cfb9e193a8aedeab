// libFuzzer target: the parts of a web request pyrtool serve parses. The
// input's first line is an IIIF region, its second a size, its third an
// XYZ z/x/y; the whole input is also read as a stored tile's JPEG for its
// quality. Whatever they hold, the answer is refused, outside, or a tile
// inside the level it names, and a quality from 1 to 100.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "pyramid/jpeg_traits.h"
#include "pyramid/level_grid.h"
#include "web/tiles.h"

namespace {

// The pyramid the converter plans for 1001 x 700 pixels in tiles of 100:
// a last column of one pixel, an extra empty column on level 2.
bmp2pyr::WebPyramid Planned() {
  using namespace bmp2pyr;
  std::vector<WebPyramid::Level> levels;
  for (const LevelGrid& grid : PlanPyramid(1001, 700, 100)) {
    const LevelHeader header =
        MakeLevelHeader(1001, 700, grid, ColorMode::kRgb24, Compression::kJpeg);
    std::vector<int64_t> sizes;
    for (int32_t row = 0; row < grid.rowCount; ++row) {
      for (int32_t column = 0; column < grid.columnCount; ++column) {
        const TileGeometry t = TileAt(grid, column, row);
        sizes.push_back(t.scaledWidth() > 0 && t.scaledHeight() > 0 ? 100 : 0);
      }
    }
    std::string problem;
    levels.push_back({FindLevelLayout(header, sizes, problem), true});
  }
  return WebPyramid::FromLevels(std::move(levels));
}

void CheckInside(const bmp2pyr::WebPyramid& p, const bmp2pyr::WebTile& t) {
  if (t.level < 1 || t.level > static_cast<int>(p.levels.size())) std::abort();
  if (t.width <= 0 || t.height <= 0) std::abort();
  const bmp2pyr::LevelLayout& layout = p.levels[size_t(t.level - 1)].layout;
  const bmp2pyr::PixelRect& s = t.source;
  if (t.kind == bmp2pyr::WebTile::Kind::kStored) {
    if (t.storedTile < 0 || t.storedTile >= layout.tileCount()) std::abort();
  } else if (!s.empty() &&
             (s.x < 0 || s.y < 0 || s.x + s.width > layout.levelWidth ||
              s.y + s.height > layout.levelHeight || s.width > t.width || s.height > t.height)) {
    std::abort();
  }
}

std::string_view Line(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bmp2pyr::WebPyramid pyramid = Planned();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto region = bmp2pyr::ParseIiifRegion(Line(text));
  const auto size_part = bmp2pyr::ParseIiifSize(Line(text));
  if (region && size_part) {
    const bmp2pyr::IiifAnswer a = bmp2pyr::IiifTile(pyramid, *region, *size_part);
    if (a.status == bmp2pyr::IiifAnswer::Status::kTile) CheckInside(pyramid, a.tile);
  }
  // z/x/y as three bytes of the third line, signed, so negatives come too.
  const std::string_view zxy = Line(text);
  if (zxy.size() >= 3) {
    const auto tile = bmp2pyr::XyzTile(pyramid, static_cast<int8_t>(zxy[0]),
                                       static_cast<int8_t>(zxy[1]), static_cast<int8_t>(zxy[2]));
    if (tile) CheckInside(pyramid, *tile);
  }
  // Any component count the frame says is taken (grey is 1, the rest
  // colour); the quality is always one libjpeg knows.
  const auto traits = bmp2pyr::ReadJpegTraits(std::span(data, size));
  if (traits && (traits->quality < 1 || traits->quality > 100)) std::abort();
  return 0;
}
