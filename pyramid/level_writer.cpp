#include "pyramid/level_writer.h"

#include <cassert>
#include <limits>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// Payloads of a level gather in memory up to this before they are written:
// large writes, while all levels of a pass together stay small.
constexpr size_t kWriteBuffer = size_t{512} << 10;

// The bytes of a JPEG stream before its entropy-coded data (SOI and the
// segments up to and including SOS) and its EOI: what every tile pays
// whatever its pixels. 0 when `jpeg` is not laid out that way.
int64_t JpegHeaderBytes(std::span<const uint8_t> jpeg) {
  size_t at = 2;  // past SOI
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    at += 2 + length;
    if (jpeg[at - length - 1] == 0xDA) return static_cast<int64_t>(at + 2);
  }
  return 0;
}

}  // namespace

LevelFileWriter::LevelFileWriter(File& out, const LevelHeader& header, int32_t tile_count,
                                 int32_t level)
    : out_(out), writer_(out, kWriteBuffer), tile_count_(tile_count), level_(level) {
  writer_.Write(header.Encode());
  // The index is written once its values are known; until then zeros hold
  // its place.
  writer_.Write(std::vector<uint8_t>(static_cast<size_t>(header.dataStart - kLevelHeaderBytes), 0));
  tile_ends_.reserve(static_cast<size_t>(tile_count));
}

void LevelFileWriter::Append(std::span<const uint8_t> payload) {
  assert(tilesWritten() < tile_count_);
  writer_.Write(payload);
  if (writer_.offset() > uint64_t{std::numeric_limits<int32_t>::max()}) {
    // Each tile costs its index entry and its JPEG headers whatever its
    // pixels: with tiny tiles those fill the level, and no quality helps.
    const int64_t per_tile = kIndexEntryBytes + JpegHeaderBytes(payload);
    const int64_t fixed = per_tile * tile_count_;
    std::string cause;
    if (fixed > std::numeric_limits<int32_t>::max() / 2) {
      cause = "its " + std::to_string(tile_count_) + " tiles take " + std::to_string(per_tile) +
              " bytes each in index entry and JPEG headers alone; a larger cell size makes "
              "fewer tiles";
    } else {
      cause = "its pixels take that much at this quality; lower the quality";
    }
    throw Error(out_.path(), "level " + std::to_string(level_) +
                                 " outgrows 2 GiB, the most a level file can index: " + cause);
  }
  tile_ends_.push_back(static_cast<int32_t>(writer_.offset()));
}

void LevelFileWriter::AppendEmpty(int32_t count) {
  for (int32_t i = 0; i < count; ++i) Append({});
}

void LevelFileWriter::Finish() {
  assert(tilesWritten() == tile_count_);
  writer_.Flush();
  out_.WriteAllAt(IndexEntryOffset(0), EncodeTileIndex(tile_ends_));
}

}  // namespace bmp2pyr
