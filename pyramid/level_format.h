#pragma once

// The level file format in one place: the level files "N.pyr" and the colour
// table beside them, their names, the header, the index, the tile kind table
// and the rule that gives a level its tile grid. The writer, the inspector
// and the reader all go through here, so that they cannot disagree.
//
// A level file, little-endian throughout:
//   header      22 bytes (LevelHeader)
//   index       4 bytes a tile: the offset where its payload ends (int32)
//   kind table  kSelect only: 1 byte a tile (0: a JPEG tile)
//   payloads    from the data start, back to back in row-major tile order;
//               tile i runs from the end of tile i - 1 (tile 0: the data
//               start) to its own end; an empty payload is a tile without
//               pixels

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pyramid/level_grid.h"
#include "raster/color_mode.h"

namespace bmp2pyr {

// ---- Header -------------------------------------------------------------

inline constexpr char kLevelMagic[] = "PYR03";  // kLevelMagicBytes, no terminating zero
inline constexpr int kLevelMagicBytes = 5;
inline constexpr int kLevelHeaderBytes = 22;

// The compression byte of a level header.
enum class Compression : uint8_t {
  kJpeg = 0,
  kLzw = 1,     // no encoder: every payload is empty
  kRle = 2,     // no encoder: every payload is empty
  kSelect = 3,  // JPEG tiles behind a tile kind table
};

// True for the kinds whose tiles are JPEG-encoded (jpeg, select).
constexpr bool HasTileEncoder(Compression c) {
  return c == Compression::kJpeg || c == Compression::kSelect;
}

// True when `bytes` start with the magic.
bool StartsWithLevelMagic(std::span<const uint8_t> bytes);

// The 22-byte header of a level file:
//   0 magic "PYR03" | 5 level width | 9 level height | 13 colour mode |
//   14 tile edge (u16) | 16 compression | 17 reserved flag | 18 data start
struct LevelHeader {
  int32_t levelWidth = 0;
  int32_t levelHeight = 0;
  ColorMode colorMode = ColorMode::kRgb24;  // a decoded header may hold any byte
  uint16_t tileEdge = 0;
  Compression compression = Compression::kJpeg;  // likewise
  uint8_t reservedFlag = 0;
  int32_t dataStart = 0;

  std::array<uint8_t, kLevelHeaderBytes> Encode() const;
  // The header in `bytes`, or nothing when they are fewer than 22 or do not
  // start with the magic. The fields are taken as stored, unchecked.
  static std::optional<LevelHeader> Decode(std::span<const uint8_t> bytes);
};

// ---- Index and tile kind table -------------------------------------------

inline constexpr int kIndexEntryBytes = 4;  // a tile's end offset, int32
inline constexpr int kTileKindBytes = 1;    // a tile's kind, kSelect only
inline constexpr uint8_t kJpegTileKind = 0;

// Bytes of index and kind table per tile for `compression`: 5 for kSelect,
// else 4.
constexpr int BytesPerTile(Compression compression) {
  return kIndexEntryBytes + (compression == Compression::kSelect ? kTileKindBytes : 0);
}

// The most tiles a level can have: more would put the data start past the
// header's signed 32-bit field.
inline constexpr int64_t kMaxLevelTiles =
    (int64_t{INT32_MAX} - kLevelHeaderBytes) / BytesPerTile(Compression::kSelect);

// Offset of the first payload of a level of `tile_count` tiles; requires
// 0 <= tile_count <= kMaxLevelTiles.
int32_t LevelDataStart(int32_t tile_count, Compression compression);

// Where tile `tile`'s index entry lies in the file.
constexpr int64_t IndexEntryOffset(int64_t tile) {
  return kLevelHeaderBytes + kIndexEntryBytes * tile;
}

// The tiles a level of `header` has by its data start; nothing when the
// bytes between the header and the data start are not a whole number of
// tile entries (or negative).
std::optional<int64_t> TileCountOf(const LevelHeader& header);

// The index of a level whose payloads end at `tile_ends`: the bytes that go
// at IndexEntryOffset(0). (The kind table of a level we write stays all
// kJpegTileKind, the zeros written before the payloads.)
std::vector<uint8_t> EncodeTileIndex(std::span<const int32_t> tile_ends);

// End offset number `i` of `entries`, bytes read from an index entry on;
// requires them to hold it.
int32_t DecodeTileEnd(std::span<const uint8_t> entries, int64_t i);

// Kind of tile `tile` from `table`, the bytes from the header's end to the
// data start of a level of `tile_count` tiles; kJpegTileKind unless
// `compression` is kSelect.
uint8_t DecodeTileKind(std::span<const uint8_t> table, int64_t tile_count, int64_t tile,
                       Compression compression);

// The header of the level `grid` describes, for an image of the given size:
// level size image size / levelScale, tile edge cellSize / levelScale (low 16
// bits), reserved flag 0.
LevelHeader MakeLevelHeader(int32_t image_width, int32_t image_height, const LevelGrid& grid,
                            ColorMode color_mode, Compression compression);

// ---- File names -----------------------------------------------------------

// Level numbers run from 1 (full resolution) to this. Level N is the image
// reduced by 2^(N-1), which a reader keeps in 64 bits and multiplies by a
// level side (below 2^31): N up to 33 stays inside int64. The converter
// writes at most 31 levels (a side below 2^31 pixels comes down to one tile
// by then), so 32 refuses nothing it writes, its deeper levels of an older
// pyramid included.
inline constexpr int kMaxLevelNumber = 32;

// "N.pyr" for 1 <= level <= kMaxLevelNumber.
std::string LevelFileName(int level);
// "<folder>/N.pyr", as PathIn.
std::string LevelFilePath(const std::string& folder, int level);
// The N of a name "N.pyr" (decimal digits without a leading zero, N up to
// kMaxLevelNumber); 0 for any other name.
int LevelNumberOfName(std::string_view name);
// The N of the last name of `path` ("/maps/3.pyr" -> 3), else 0.
int LevelNumberOfPath(std::string_view path);
// Full-resolution pixels a pixel of level `level` spans: 2^(level-1).
int64_t LevelScale(int level);

// The colour table an 8-bit pyramid has beside its levels (see
// color_table.h for its text).
inline constexpr char kColorTableName[] = "colorTable.txt";

// The record of the source a pyramid was made from, beside its levels (see
// source_record.h for its text).
inline constexpr char kSourceRecordName[] = "bmp2pyr-source.txt";

// True for the names of the files a pyramid is made of: "N.pyr",
// colorTable.txt, the source record and georef.json (kGeorefFileName in
// georef/georef_file.h). A conversion's commit touches
// nothing else.
bool IsPyramidFileName(std::string_view name);

// ---- Tile grid ------------------------------------------------------------

// A rectangle in a level's pixels.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The part of both rectangles; empty (0 x 0) when they do not meet.
PixelRect Intersect(const PixelRect& a, const PixelRect& b);

// Where the tiles of a level lie, in level pixels.
struct LevelLayout {
  int32_t columns = 0;  // 0 x 0 when no grid fits the file
  int32_t rows = 0;
  int32_t tileEdge = 0;  // of a full tile; the level's larger side for one tile
  int32_t levelWidth = 0;
  int32_t levelHeight = 0;

  int64_t tileCount() const { return int64_t{columns} * rows; }
  // The index of the tile at (column, row): row-major from the top left.
  int64_t TileIndex(int32_t column, int32_t row) const { return int64_t{row} * columns + column; }
  // Tile `index` (< tileCount()) in level pixels; 0 wide or high for the
  // tiles of an extra column or row.
  PixelRect TileRect(int64_t index) const;
  // The tiles a rectangle of the level touches, as a column and row range.
  struct Span {
    int32_t firstColumn = 0, lastColumn = -1, firstRow = 0, lastRow = -1;
  };
  Span TilesTouching(const PixelRect& rect) const;
};

// The grid of a level of `header` whose tiles have the payload sizes
// `tile_sizes` (one per tile), by the one rule of the format:
//
// A level of one tile is that tile, whatever the edge says (the converter
// stores the larger side there, cut to 16 bits). A tile edge of 0 means one
// tile. Else the grid is ceil(width / edge) by ceil(height / edge), and one
// more column of empty payloads may follow when the width is a whole number
// of edges (likewise a row): the converter cuts the full-resolution image
// into cells of edge x scale pixels and reduces each, so when the image
// width is a multiple of the cell plus less than `scale` pixels, the level
// width is a multiple of the edge and the last column keeps no pixel. The
// level file does not store the image size, so the grid is the first of
// those candidates whose tile count matches and whose extra column or row
// holds only empty payloads.
//
// Returns columns == rows == 0 and sets `problem` when no grid fits (also
// for a level of no pixels).
LevelLayout FindLevelLayout(const LevelHeader& header, std::span<const int64_t> tile_sizes,
                            std::string& problem);

}  // namespace bmp2pyr
