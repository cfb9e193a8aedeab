/*
 * Turns level headers, tile indexes and level file names into their stored form and back, and
 * works out where a level's tiles lie. For writing, MakeLevelHeader takes a planned grid, gets the
 * data start from LevelDataStart, and Encode lays out the bytes. For reading, Decode yields the
 * fields unchecked, TileCountOf derives the tile count from the data start, and DecodeTileEnd and
 * DecodeTileKind pick entries from the table. FindLevelLayout then needs the payload sizes taken
 * from those ends, and its result feeds TileRect and TilesTouching.
 */
#include "pyramid/level_format.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "georef/georef_file.h"
#include "platform/byte_cursor.h"
#include "platform/path.h"

namespace bmp2pyr {
namespace {

constexpr std::string_view kLevelSuffix = ".pyr";

// Rounds up, for a >= 0 and b > 0: 600 over 256 gives 855 / 256 = 3, and 512 gives 767 / 256 = 2.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

bool StartsWithLevelMagic(std::span<const uint8_t> bytes) {
  return bytes.size() >= kLevelMagicBytes &&
         std::memcmp(bytes.data(), kLevelMagic, kLevelMagicBytes) == 0;
}

// Appends field by field, so padding in the struct never reaches the file: 5 + 4 + 4 + 1 + 2 + 1 +
// 1 + 4 = 22 bytes. Decode reads in the same order, so the two must change together.
std::array<uint8_t, kLevelHeaderBytes> LevelHeader::Encode() const {
  std::vector<uint8_t> bytes(kLevelMagic, kLevelMagic + kLevelMagicBytes);
  AppendI32(bytes, levelWidth);
  AppendI32(bytes, levelHeight);
  AppendU8(bytes, static_cast<uint8_t>(colorMode));
  AppendU16(bytes, tileEdge);
  AppendU8(bytes, static_cast<uint8_t>(compression));
  AppendU8(bytes, reservedFlag);
  AppendI32(bytes, dataStart);
  assert(bytes.size() == kLevelHeaderBytes);
  std::array<uint8_t, kLevelHeaderBytes> h{};
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

std::optional<LevelHeader> LevelHeader::Decode(std::span<const uint8_t> bytes) {
  if (bytes.size() < kLevelHeaderBytes || !StartsWithLevelMagic(bytes)) return std::nullopt;
  ByteCursor in(bytes);
  in.Seek(kLevelMagicBytes);
  LevelHeader h;
  uint8_t color_mode = 0, compression = 0;
  // Cannot fail: the span holds the whole header.
  in.TryI32(h.levelWidth);
  in.TryI32(h.levelHeight);
  in.TryU8(color_mode);
  in.TryU16(h.tileEdge);
  in.TryU8(compression);
  in.TryU8(h.reservedFlag);
  in.TryI32(h.dataStart);
  h.colorMode = static_cast<ColorMode>(color_mode);
  h.compression = static_cast<Compression>(compression);
  return h;
}

int32_t LevelDataStart(int32_t tile_count, Compression compression) {
  assert(tile_count >= 0 && tile_count <= kMaxLevelTiles);
  return kLevelHeaderBytes + BytesPerTile(compression) * tile_count;
}

// The compression decides the entry size, so the same data start can mean different counts: 5022
// leaves 5000 bytes, 1000 tiles for kSelect but 1250 for the other kinds.
std::optional<int64_t> TileCountOf(const LevelHeader& header) {
  const int64_t table_bytes = int64_t{header.dataStart} - kLevelHeaderBytes;
  const int per_tile = BytesPerTile(header.compression);
  if (table_bytes < 0 || table_bytes % per_tile != 0) return std::nullopt;
  return table_bytes / per_tile;
}

std::vector<uint8_t> EncodeTileIndex(std::span<const int32_t> tile_ends) {
  std::vector<uint8_t> index;
  index.reserve(tile_ends.size() * kIndexEntryBytes);
  for (const int32_t end : tile_ends) AppendI32(index, end);
  return index;
}

int32_t DecodeTileEnd(std::span<const uint8_t> entries, int64_t i) {
  const auto at = static_cast<size_t>(i) * kIndexEntryBytes;
  assert(i >= 0 && at + kIndexEntryBytes <= entries.size());
  return LoadI32(entries.data() + at);
}

uint8_t DecodeTileKind(std::span<const uint8_t> table, int64_t tile_count, int64_t tile,
                       Compression compression) {
  // Without kSelect the table ends with the index, so there is no kind byte to read.
  if (compression != Compression::kSelect) return kJpegTileKind;
  // The kind table follows the whole index.
  const auto at = static_cast<size_t>(tile_count * kIndexEntryBytes + tile * kTileKindBytes);
  assert(tile >= 0 && tile < tile_count && at < table.size());
  return table[at];
}

LevelHeader MakeLevelHeader(int32_t image_width, int32_t image_height, const LevelGrid& grid,
                            ColorMode color_mode, Compression compression) {
  LevelHeader h;
  h.levelWidth = image_width / grid.levelScale;
  h.levelHeight = image_height / grid.levelScale;
  h.colorMode = color_mode;
  // cellSize already includes the scale, so the division gives the entered size back: 1024 at
  // scale 4 stores 256. On a one-tile level it can be the larger image side, and 70000 at scale 1
  // is stored as 4464.
  h.tileEdge = static_cast<uint16_t>(grid.cellSize / grid.levelScale);
  h.compression = compression;
  h.dataStart = LevelDataStart(grid.tileCount, compression);
  return h;
}

std::string LevelFileName(int level) {
  assert(level >= 1 && level <= kMaxLevelNumber);
  return std::to_string(level) + std::string(kLevelSuffix);
}

std::string LevelFilePath(const std::string& folder, int level) {
  return PathIn(folder, LevelFileName(level));
}

int LevelNumberOfName(std::string_view name) {
  // The length test turns away a bare ".pyr" and an empty name before name[0] is read. Refusing a
  // leading zero gives each level a single name, so "03.pyr" is not level 3.
  if (name.size() <= kLevelSuffix.size() || !name.ends_with(kLevelSuffix) || name[0] == '0') {
    return 0;
  }
  int number = 0;
  for (const char c : name.substr(0, name.size() - kLevelSuffix.size())) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
    // Checked after each digit, so a long run of digits returns before number can overflow.
    if (number > kMaxLevelNumber) return 0;
  }
  return number;
}

int LevelNumberOfPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  return LevelNumberOfName(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int64_t LevelScale(int level) {
  assert(level >= 1 && level <= kMaxLevelNumber);
  return int64_t{1} << (level - 1);
}

bool IsPyramidFileName(std::string_view name) {
  return LevelNumberOfName(name) > 0 || name == kColorTableName || name == kSourceRecordName ||
         name == kGeorefFileName;
}

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  const int64_t x0 = std::max(a.x, b.x);
  const int64_t y0 = std::max(a.y, b.y);
  // Right and bottom edges are exclusive and summed in 64 bits, since x + width can pass the
  // int32_t range. Rectangles that only share an edge give x1 == x0 and so come out empty.
  const int64_t x1 = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t y1 = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

// Needs columns > 0, which a layout without a fitting grid does not have.
PixelRect LevelLayout::TileRect(int64_t index) const {
  const auto column = static_cast<int32_t>(index % columns);
  const auto row = static_cast<int32_t>(index / columns);
  const int64_t x = int64_t{column} * tileEdge;
  const int64_t y = int64_t{row} * tileEdge;
  // A tile of an extra column starts at the level's edge and keeps nothing.
  const int64_t w = std::clamp<int64_t>(levelWidth - x, 0, tileEdge);
  const int64_t h = std::clamp<int64_t>(levelHeight - y, 0, tileEdge);
  return {static_cast<int32_t>(std::min<int64_t>(x, levelWidth)),
          static_cast<int32_t>(std::min<int64_t>(y, levelHeight)), static_cast<int32_t>(w),
          static_cast<int32_t>(h)};
}

LevelLayout::Span LevelLayout::TilesTouching(const PixelRect& rect) const {
  const PixelRect r = Intersect(rect, {0, 0, levelWidth, levelHeight});
  Span s;
  // The default span has last below first, so a loop over it runs zero times.
  if (r.empty() || tileEdge <= 0) return s;
  s.firstColumn = r.x / tileEdge;
  // The -1 turns the exclusive right edge into the last pixel: with edge 256, a rectangle at x 0
  // of width 256 ends in column 0, not 1.
  s.lastColumn = std::min(columns - 1, (r.x + r.width - 1) / tileEdge);
  s.firstRow = r.y / tileEdge;
  s.lastRow = std::min(rows - 1, (r.y + r.height - 1) / tileEdge);
  return s;
}

LevelLayout FindLevelLayout(const LevelHeader& header, std::span<const int64_t> tile_sizes,
                            std::string& problem) {
  LevelLayout layout;
  const auto count = static_cast<int64_t>(tile_sizes.size());
  if (header.levelWidth <= 0 || header.levelHeight <= 0) {
    problem = "a level of " + std::to_string(header.levelWidth) + " x " +
              std::to_string(header.levelHeight) + " pixels has no tiles";
    return layout;
  }
  layout.levelWidth = header.levelWidth;
  layout.levelHeight = header.levelHeight;
  // Tested before the edge is used: a one-tile level may store 0 or a side cut to 16 bits, and
  // neither describes its grid.
  if (count == 1) {
    layout.columns = layout.rows = 1;
    layout.tileEdge = std::max(layout.levelWidth, layout.levelHeight);
    return layout;
  }
  const int64_t edge = header.tileEdge;
  if (edge == 0) {
    problem = "tile count " + std::to_string(count) + ": a tile edge of 0 means one tile";
    return layout;
  }
  const int64_t c0 = CeilDiv(layout.levelWidth, edge);
  const int64_t r0 = CeilDiv(layout.levelHeight, edge);
  const bool column_may_follow = layout.levelWidth % edge == 0;
  const bool row_may_follow = layout.levelHeight % edge == 0;
  // Tries the plain grid first, then an extra column, an extra row, then both. For 512 x 512 with
  // edge 256 and 6 tiles, 2 x 2 does not match; 3 x 2 is taken if tiles 2 and 5 are empty, else 2
  // x 3 if tiles 4 and 5 are.
  for (const int extra_row : {0, 1}) {
    for (const int extra_column : {0, 1}) {
      if ((extra_column && !column_may_follow) || (extra_row && !row_may_follow)) continue;
      const int64_t columns = c0 + extra_column;
      const int64_t rows = r0 + extra_row;
      if (columns * rows != count) continue;
      bool extras_empty = true;
      for (int64_t i = 0; i < count && extras_empty; ++i) {
        const bool in_extra =
            (extra_column && i % columns == c0) || (extra_row && i / columns == r0);
        if (in_extra && tile_sizes[static_cast<size_t>(i)] != 0) extras_empty = false;
      }
      if (!extras_empty) continue;
      layout.columns = static_cast<int32_t>(columns);
      layout.rows = static_cast<int32_t>(rows);
      layout.tileEdge = static_cast<int32_t>(edge);
      return layout;
    }
  }
  problem = "tile count " + std::to_string(count) + " does not fit a " +
            std::to_string(header.levelWidth) + " x " + std::to_string(header.levelHeight) +
            " level with tile edge " + std::to_string(edge) + " (" + std::to_string(c0) + " x " +
            std::to_string(r0) +
            " tiles, and one more column or row of empty tiles after a side that is a whole "
            "number of edges)";
  return layout;
}

}  // namespace bmp2pyr
