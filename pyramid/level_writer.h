#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "pyramid/level_format.h"

namespace bmp2pyr {

// Writes one level file into `out` (a new, empty file) as its tiles come:
// the 22-byte header and a placeholder for the index at once (for kSelect
// the zeros after the index are the final tile kind table: every tile is a
// JPEG tile, kind 0), each payload as it is appended, and the real index
// over the placeholder in Finish. Only one buffer of payloads is held, so
// several levels can be written side by side.
class LevelFileWriter {
 public:
  // `sync_early`, when given, is called with `out` after every few MiB
  // written, to start making them durable while the level grows.
  LevelFileWriter(WritableFile& out, const LevelHeader& header, int32_t tile_count, int32_t level,
                  std::function<void(WritableFile&)> sync_early = {});

  // Appends the next tile's payload (row-major order) and records its end.
  // Throws Error when the file would outgrow the format's 32-bit offsets.
  void Append(std::span<const uint8_t> payload);

  // Appends the payloads of consecutive tiles, one after another in
  // `bytes`, `sizes` giving each one's length: a tile row in one write.
  void AppendTiles(std::span<const uint8_t> bytes, std::span<const uint32_t> sizes);

  // Appends `count` empty payloads (kinds without an encoder).
  void AppendEmpty(int32_t count);

  // Writes the index. Requires every tile appended.
  void Finish();

  int32_t tilesWritten() const { return static_cast<int32_t>(tile_ends_.size()); }
  uint64_t bytes() const { return writer_.offset(); }

 private:
  // Why the level outgrew the format, from the tile that tipped it over.
  std::string CauseOfOverflow(std::span<const uint8_t> payload) const;

  WritableFile& out_;
  BufferedWriter writer_;
  int32_t tile_count_;
  int32_t level_;
  std::vector<int32_t> tile_ends_;
  std::function<void(WritableFile&)> sync_early_;
  uint64_t synced_early_ = 0;  // how far sync_early_ was asked to reach
};

}  // namespace bmp2pyr
