#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "pyramid/jpeg_decoder.h"
#include "pyramid/level_format.h"
#include "pyramid/level_inspector.h"

namespace bmp2pyr {

// The level numbers of the "N.pyr" names in `folder`, ascending. Throws
// Error "<folder>: cannot read folder: ..." when it cannot be listed.
std::vector<int> LevelNumbersIn(const std::string& folder);

// One level file of an open pyramid.
struct PyramidLevel {
  int number = 0;     // N of "N.pyr"; 1 is the full resolution
  int64_t scale = 1;  // LevelScale(N): full-resolution pixels a level pixel spans
  std::string path;
  LevelHeader header;     // as stored; meaningless when the file has no header
  LevelLayout layout;     // 0 x 0 when no grid fits (FindLevelLayout)
  int64_t tileCount = 0;  // from the data start; 0 when that does not fit the file
  // Everything wrong with the file: the checks of `pyrtool info`, the
  // payloads' only when opened with kPayloads or kDecode. Empty when the
  // level is valid; a valid level has a grid.
  std::vector<std::string> problems;

  bool valid() const { return problems.empty(); }
  int32_t width() const { return layout.levelWidth; }
  int32_t height() const { return layout.levelHeight; }
  // False for the compressions without an encoder (lzw, rle).
  bool hasPixels() const { return HasTileEncoder(header.compression); }
};

// A tile pyramid opened for reading: the level files "N.pyr" of one folder.
// Opening reads each level's header and index and checks them, keeping the
// index (4 bytes a tile); tiles are read later, one at a time, with one
// positioned read each, so the files are never loaded whole.
// Every method is const and may be called from several threads at once;
// each thread decodes with a JPEG decoder of its own, kept for its lifetime.
class Pyramid {
 public:
  // `path` is a folder, or a level file, which stands for its folder. Throws
  // Error "<path>: ..." when the folder cannot be read or holds no level
  // file. A level file that is damaged, or not a level file at all, is
  // listed with its problems and leaves the other levels usable. `depth`
  // says how far each level is checked (see InspectLevelFile).
  //
  // A reader never sees a conversion's commit half done: the levels are
  // those of the pyramid before it or after it. Opening waits while a
  // commit is pending (milliseconds), up to 2 seconds for a record that a
  // writer which died left (then the levels are taken as they are).
  static Pyramid Open(const std::string& path, InspectDepth depth = InspectDepth::kPayloads);

  const std::string& folder() const { return folder_; }
  // Levels by ascending number.
  const std::vector<PyramidLevel>& levels() const { return levels_; }
  // The level numbered `number`, or null.
  const PyramidLevel* FindLevel(int number) const;
  // Size of the full-resolution image as far as the levels tell: level 1's
  // size, else the largest level's size times its scale.
  int64_t fullWidth() const;
  int64_t fullHeight() const;

  // The payload of tile `index` of `level`, as stored, read with one
  // positioned read into `out`; empty when the tile has no pixels. Throws Error "<level file>: tile
  // <i>: ..." when its index entry is out of order or past the end of the file.
  void ReadTilePayload(const PyramidLevel& level, int64_t index, std::vector<uint8_t>& out) const;

  // Throws Error "<level file>: tile <i>: ..." unless tile `index` can be
  // decoded within bounds: its TileRect's pixels no more than MaxJpegPixels
  // of its payload's size, nor than `max_pixels`. Reads nothing; a tile
  // without pixels passes. For callers that allocate
  // pixels before decoding into them.
  void CheckTileBound(const PyramidLevel& level, int64_t index,
                      int64_t max_pixels = INT64_MAX) const;

  // Tile `index` decoded into `out` at its size in the level (layout's
  // TileRect). Returns false, leaving `out` alone, for a tile without pixels
  // (an empty payload, an lzw or rle level, a tile of an extra column or
  // row). Throws Error "<level file>: tile <i>: ..." when it cannot be read
  // or does not decode to that size.
  bool DecodeTile(const PyramidLevel& level, int64_t index, RgbImage& out) const;
  // The same into `target`, which the caller has sized for the tile's
  // TileRect (a viewer decodes straight into its own pictures).
  bool DecodeTileInto(const PyramidLevel& level, int64_t index, const PixelTarget& target) const;

  // True when no commit is pending and every level name still leads to the
  // file opened for it, with no level come or gone. A program that keeps a
  // pyramid open asks this before it answers from it, and opens it again
  // when it is no longer so.
  bool StillCurrent() const;

  // Where tile `index`'s payload lies: bytes [start, end) of the level file
  // open as `descriptor`, which the pyramid owns and keeps open while it
  // lives (a server sends the bytes from there with sendfile). The range is
  // checked as for ReadTilePayload, which throws alike. The descriptor is
  // -1 for a level that has no open file (then this throws).
  struct PayloadPlace {
    int descriptor = -1;
    int64_t start = 0, end = 0;
  };
  PayloadPlace LocatePayload(const PyramidLevel& level, int64_t index) const;

 private:
  std::string folder_;
  std::vector<PyramidLevel> levels_;
  std::vector<ReadableFile> files_;  // open for every level with a header, by index in levels_
  // By index in levels_: the index as read at opening (empty for a level
  // without tiles), and the file's size then. Level files are replaced
  // whole by a commit's rename, never rewritten where they lie, so what the
  // open file holds stays as it was read.
  std::vector<std::vector<int32_t>> ends_;
  std::vector<int64_t> file_sizes_;
  const ReadableFile& FileOf(const PyramidLevel& level) const;
  // The levels of `folder` as they are this moment, each opened once.
  static Pyramid OpenAsItIs(const std::string& folder, InspectDepth depth);
  struct ByteRange {
    int64_t start = 0, end = 0;
  };
  // Where tile `index`'s payload lies, checked against the file.
  ByteRange PayloadRange(const PyramidLevel& level, int64_t index) const;
  // Decodes tile `index` into `out` or, without `out`, into `target`.
  bool Decode(const PyramidLevel& level, int64_t index, RgbImage* out,
              const PixelTarget& target) const;
};

// A tile that could not be read or decoded.
struct DamagedTile {
  int64_t index = 0;
  std::string reason;  // "tile <i>: ...", as the Error said it about the level file
};

// What a composed rectangle is made of.
struct ComposeResult {
  int64_t tilesDecoded = 0;
  int64_t tilesWithoutPixels = 0;    // their area holds the fill colour
  std::vector<DamagedTile> damaged;  // likewise, when composed with fill_damaged
};

// Composes `rect` of `level` (inside the level) into `out`, sized to it,
// decoding only the tiles it touches; the area of tiles without pixels is
// filled with `fill` (R, G, B). Throws Error naming the level file for a
// rectangle outside the level, and as DecodeTile does; with `fill_damaged`
// a tile that cannot be read or decoded (or is larger than its payload may
// hold) is filled too and listed in `damaged` instead.
ComposeResult ComposeRegion(const Pyramid& pyramid, const PyramidLevel& level,
                            const PixelRect& rect, RgbImage& out,
                            const uint8_t (&fill)[3] = {0, 0, 0}, bool fill_damaged = false);

}  // namespace bmp2pyr
