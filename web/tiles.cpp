/*
 * Works out which pixels of which pyramid level answer a web request, without reading or drawing
 * them. FromLevels reduces a pyramid to its level layouts and one web tile edge; XyzTile and
 * IiifTile then turn a zoom and position, or a region and size, into a level number and a
 * rectangle. Both end in Answer, which picks a stored tile if one matches exactly and describes a
 * derived one if not. Level numbers start at 1 for the full size, so level n is levels[n - 1]
 * throughout.
 */
#include "web/tiles.h"

#include <algorithm>
#include <charconv>

#include "pyramid/pyramid_reader.h"

namespace bmp2pyr {
namespace {

// The edge of a one-level pyramid's web tiles: its only tile has the edge
// of the whole picture, which no viewer wants as one square.
constexpr int32_t kDefaultWebEdge = 256;
// Whole-level pictures up to this many pixels a side are offered in
// info.json's sizes (composed from at most a few stored tiles).
constexpr int32_t kLargestOfferedSize = 1024;

// For a >= 0 and b > 0: 1000 pixels in tiles of 256 need 1255 / 256 = 4.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The smallest z with 2^z >= n: 4 gives 2, 5 gives 3, and 1 or less gives 0.
int CeilLog2(int64_t n) {
  int z = 0;
  while ((int64_t{1} << z) < n) ++z;
  return z;
}

bool SameRect(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The web tile that shows level `number`'s pixels from (x, y) in a picture
// of width x height: a stored tile when one is exactly that, else derived,
// filled beyond the level as `fill` says.
WebTile Answer(const WebPyramid& pyramid, int number, int64_t x, int64_t y, int32_t width,
               int32_t height, WebTile::Fill fill) {
  const WebPyramid::Level& level = pyramid.levels[size_t(number - 1)];
  const LevelLayout& layout = level.layout;
  const PixelRect wanted{static_cast<int32_t>(x), static_cast<int32_t>(y), width, height};
  const PixelRect source = Intersect(wanted, {0, 0, layout.levelWidth, layout.levelHeight});
  // A wanted rectangle that reaches past the level is cut by Intersect and so differs from
  // `source`. Such a tile needs padding, and no stored payload can serve for it.
  if (level.hasPixels && SameRect(source, wanted)) {
    const bool one_tile = layout.tileCount() == 1;
    // A level with a single tile may have another tile edge than the web's, so its tile is looked
    // up as 0 rather than by dividing.
    if (pyramid.IsTiled(number) || one_tile) {
      const int32_t column = one_tile ? 0 : static_cast<int32_t>(x / layout.tileEdge);
      const int32_t row = one_tile ? 0 : static_cast<int32_t>(y / layout.tileEdge);
      const int64_t index = layout.TileIndex(column, row);
      // The lookup only proposes a tile; this decides. A one-tile level 1000 pixels wide proposes
      // tile 0 for a wanted 256 x 256, but their rectangles differ, so the answer is derived.
      if (SameRect(layout.TileRect(index), wanted)) {
        return {WebTile::Kind::kStored, number, index, {}, width, height};
      }
    }
  }
  WebTile derived{WebTile::Kind::kDerived,
                  number,
                  0,
                  source.empty() ? PixelRect{} : source,
                  width,
                  height,
                  fill};
  if (fill == WebTile::Fill::kNearest && source.empty()) {
    // Nothing of the level in the picture (a column the level rounded
    // away): its nearest pixels are the level's last column or row.
    const int32_t sx = std::min<int32_t>(static_cast<int32_t>(x), layout.levelWidth - 1);
    // Example: a picture 513 wide with edge 256 has a level 2 that is 256 wide. The region at x =
    // 512, one pixel wide, lands on column 256 of that level, just past its end; sx becomes 255
    // and the source is that last column.
    const int32_t sy = std::min<int32_t>(static_cast<int32_t>(y), layout.levelHeight - 1);
    derived.source =
        Intersect({sx, sy, width, height}, {0, 0, layout.levelWidth, layout.levelHeight});
  }
  return derived;
}

// "a,b,c..." as exactly `count` numbers.
bool ParseNumbers(std::string_view text, int64_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    // The last number takes all the text that is left, so a surplus comma ends up inside it and
    // ParseUrlNumber refuses it: "1,2,3" read as two numbers fails on "2,3". On failure `out` may
    // be partly written.
    const size_t comma = i + 1 < count ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return false;
    const auto n = ParseUrlNumber(text.substr(0, comma));
    if (!n) return false;
    out[i] = *n;
    text.remove_prefix(std::min(text.size(), comma + 1));
  }
  return true;
}

}  // namespace

WebPyramid WebPyramid::FromLevels(std::vector<Level> levels) {
  WebPyramid p;
  for (Level& level : levels) {
    // Stops at the first empty level instead of skipping it, since a skipped one would shift the
    // numbers of those behind it.
    if (level.layout.columns <= 0 || level.layout.rows <= 0) break;
    p.levels.push_back(level);
  }
  if (p.levels.empty()) return p;
  const LevelLayout& first = p.levels.front().layout;
  p.width = first.levelWidth;
  p.height = first.levelHeight;
  p.tileEdge = first.tileCount() > 1 && first.tileEdge > 0 ? first.tileEdge : kDefaultWebEdge;
  return p;
}

WebPyramid WebPyramid::Of(const Pyramid& pyramid) {
  std::vector<Level> levels;
  for (int number = 1;; ++number) {
    const PyramidLevel* level = pyramid.FindLevel(number);
    // The same rule for a missing level: with levels 1, 2 and 4 present only 1 and 2 are used.
    if (!level || level->layout.columns == 0) break;
    levels.push_back({level->layout, level->hasPixels()});
  }
  return FromLevels(std::move(levels));
}

bool WebPyramid::IsTiled(int number) const {
  const LevelLayout& layout = levels[size_t(number - 1)].layout;
  return layout.tileCount() > 1 && layout.tileEdge == tileEdge;
}

int WebPyramid::MaxZoom() const {
  // Returns before dividing by tileEdge, which FromLevels sets only when there is a level.
  if (levels.empty()) return 0;
  // The zoom at which level 1 is shown, chosen so that zoom 0 would need a single tile: 1000 x 600
  // with edge 256 is 4 x 3 tiles, hence zoom 2.
  return CeilLog2(std::max(CeilDiv(width, tileEdge), CeilDiv(height, tileEdge)));
}

XyzGrid XyzTilesAt(const WebPyramid& pyramid, int z) {
  if (pyramid.empty() || z < 0 || z > kMaxXyzZoom) return {};
  // Zooms and levels run in opposite directions: with MaxZoom 2, zoom 2 is level 1 and zoom 0 is
  // level 3. A zoom that falls outside the levels gets the default grid, which leaves XyzTile no
  // valid position.
  const int number = pyramid.MaxZoom() - z + 1;
  if (number < 1 || number > static_cast<int>(pyramid.levels.size())) return {};
  // Counted from the full picture rather than from the level's own rounded size. For a width of
  // 513, edge 256 and scale 2 the span is 512, which gives 2 columns, although the level's 256
  // pixels would fill just one.
  const int64_t span = int64_t{pyramid.tileEdge} * LevelScale(number);
  return {CeilDiv(pyramid.width, span), CeilDiv(pyramid.height, span)};
}

std::optional<WebTile> XyzTile(const WebPyramid& pyramid, int z, int64_t x, int64_t y) {
  const XyzGrid grid = XyzTilesAt(pyramid, z);
  if (x < 0 || y < 0 || x >= grid.columns || y >= grid.rows) return std::nullopt;
  const int number = pyramid.MaxZoom() - z + 1;
  return Answer(pyramid, number, x * pyramid.tileEdge, y * pyramid.tileEdge, pyramid.tileEdge,
                pyramid.tileEdge, WebTile::Fill::kBackground);
}

std::optional<int64_t> ParseUrlNumber(std::string_view text) {
  constexpr int64_t kLargest = int64_t{1} << 40;  // no coordinate of any level file is larger
  // At most 15 digits always fit in int64_t, so the conversion below cannot overflow and its
  // result code need not be tested.
  if (text.empty() || text.size() > 15) return std::nullopt;
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > kLargest) return std::nullopt;
  return value;
}

IiifInfo IiifInfoOf(const WebPyramid& pyramid) {
  IiifInfo info;
  info.width = pyramid.width;
  info.height = pyramid.height;
  info.tileWidth = pyramid.tileEdge;
  const int count = static_cast<int>(pyramid.levels.size());
  for (int number = 1; number <= count; ++number) {
    info.scaleFactors.push_back(LevelScale(number));
  }
  for (int number = count; number >= 1; --number) {
    const int32_t w = pyramid.LevelWidth(number), h = pyramid.LevelHeight(number);
    // The coarsest level is listed even when it is larger than the limit, so `sizes` has an entry
    // for any pyramid with levels. The loop runs backwards to list the smallest first.
    if (number == count || (w <= kLargestOfferedSize && h <= kLargestOfferedSize)) {
      info.sizes.push_back({w, h});
    }
  }
  return info;
}

std::optional<IiifRegion> ParseIiifRegion(std::string_view text) {
  IiifRegion r;
  if (text == "full") {
    r.full = true;
    return r;
  }
  int64_t n[4];
  // A region without area is refused here, so IiifTile gets widths and heights of at least 1 from
  // parsed text.
  if (!ParseNumbers(text, n, 4) || n[2] == 0 || n[3] == 0) return std::nullopt;
  r.x = n[0];
  r.y = n[1];
  r.width = n[2];
  r.height = n[3];
  return r;
}

std::optional<IiifSize> ParseIiifSize(std::string_view text) {
  IiifSize s;
  if (text == "max" || text == "full") {
    s.max = true;
    return s;
  }
  int64_t n[2];
  // Both numbers are required: "200," leaves an empty second part, which ParseUrlNumber refuses.
  if (!ParseNumbers(text, n, 2) || n[0] == 0 || n[1] == 0) return std::nullopt;
  s.width = n[0];
  s.height = n[1];
  return s;
}

IiifAnswer IiifTile(const WebPyramid& pyramid, const IiifRegion& region, const IiifSize& size) {
  IiifAnswer answer;
  if (pyramid.empty()) {
    answer.status = IiifAnswer::Status::kOutside;
    return answer;
  }
  const int64_t W = pyramid.width, H = pyramid.height;
  int64_t rx = 0, ry = 0, rw = W, rh = H;
  if (!region.full) {
    rx = region.x;
    ry = region.y;
    if (rx >= W || ry >= H) {
      answer.status = IiifAnswer::Status::kOutside;
      return answer;
    }
    // A region past the image's edge is cut there.
    rw = std::min(region.width, W - rx);
    rh = std::min(region.height, H - ry);
  }
  const int64_t want_w = size.max ? rw : size.width;
  const int64_t want_h = size.max ? rh : size.height;
  const int count = static_cast<int>(pyramid.levels.size());
  const int64_t edge = pyramid.tileEdge;
  for (int number = 1; number <= count; ++number) {
    const int64_t s = LevelScale(number);
    const int64_t span = edge * s;
    // The region must be one whole cell of the level's grid, cut only by the picture's edge. For a
    // width of 1000, edge 256 and scale 2 the span is 512; a region at x = 512 must then be 488
    // wide and may be asked for 244 wide. Several levels can pass this test when the picture is
    // small, and then the size decides among them.
    if (rx % span != 0 || ry % span != 0) continue;
    if (rw != std::min(span, W - rx) || rh != std::min(span, H - ry)) continue;
    // IIIF reduces a region by ceil(w / s); the level was made by floor.
    // Either is taken; the pixel a ceil size has more repeats the level's edge.
    const bool width_fits = want_w == rw / s || want_w == CeilDiv(rw, s);
    const bool height_fits = want_h == rh / s || want_h == CeilDiv(rh, s);
    if (!width_fits || !height_fits || want_w <= 0 || want_h <= 0) continue;
    answer.status = IiifAnswer::Status::kTile;
    answer.tile = Answer(pyramid, number, rx / s, ry / s, static_cast<int32_t>(want_w),
                         static_cast<int32_t>(want_h), WebTile::Fill::kNearest);
    return answer;
  }
  // The whole picture is also served from levels of several tiles, but only at the sizes info.json
  // lists, which bounds how many pixels one request composes. Here the size must equal the level's
  // own, with no rounding allowed.
  if (rx == 0 && ry == 0 && rw == W && rh == H) {
    const IiifInfo info = IiifInfoOf(pyramid);
    for (int number = 1; number <= count; ++number) {
      const int32_t w = pyramid.LevelWidth(number), h = pyramid.LevelHeight(number);
      const bool offered = std::any_of(info.sizes.begin(), info.sizes.end(), [&](const auto& z) {
        return z.width == w && z.height == h;
      });
      if (offered && want_w == w && want_h == h) {
        answer.status = IiifAnswer::Status::kTile;
        answer.tile = Answer(pyramid, number, 0, 0, w, h, WebTile::Fill::kNearest);
        return answer;
      }
    }
  }
  // The region lies in the picture but no level gives it at this size; this is kept apart from
  // kOutside so that a caller can tell the two.
  answer.status = IiifAnswer::Status::kNotOffered;
  return answer;
}

}  // namespace bmp2pyr
