#include "pyramid/level_writer.h"

#include <cassert>
#include <limits>
#include <utility>

#include "platform/early_sync.h"
#include "platform/error.h"

namespace bmp2pyr {
namespace {

// Payloads of a level gather in memory up to this before they are written.
// A tile row of level 1 is larger and goes to the file in one write; the
// buffers gather the single tiles and the short rows of the lower levels,
// and stay small, so they cost few pages to bring in.
constexpr size_t kWriteBuffer = size_t{64} << 10;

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

LevelFileWriter::LevelFileWriter(WritableFile& out, const LevelHeader& header, int32_t tile_count,
                                 int32_t level, std::function<void(WritableFile&)> sync_early)
    : out_(out),
      writer_(out, kWriteBuffer),
      tile_count_(tile_count),
      level_(level),
      sync_early_(std::move(sync_early)) {
  writer_.Write(header.Encode());
  // The index is written once its values are known; until then zeros hold
  // its place.
  writer_.Write(std::vector<uint8_t>(static_cast<size_t>(header.dataStart - kLevelHeaderBytes), 0));
  tile_ends_.reserve(static_cast<size_t>(tile_count));
}

void LevelFileWriter::Append(std::span<const uint8_t> payload) {
  const uint32_t size = static_cast<uint32_t>(payload.size());
  AppendTiles(payload, std::span(&size, 1));
}

void LevelFileWriter::AppendTiles(std::span<const uint8_t> bytes, std::span<const uint32_t> sizes) {
  assert(tilesWritten() + static_cast<int64_t>(sizes.size()) <= tile_count_);
  // The ends are checked before anything is written: a level past the
  // format's 32-bit offsets is refused, not cut.
  uint64_t end = writer_.offset();
  size_t at = 0;
  for (const uint32_t size : sizes) {
    end += size;
    if (end > uint64_t{std::numeric_limits<int32_t>::max()}) {
      throw Error(out_.path(), "level " + std::to_string(level_) +
                                   " outgrows 2 GiB, the most a level file can index: " +
                                   CauseOfOverflow(bytes.subspan(at, size)));
    }
    tile_ends_.push_back(static_cast<int32_t>(end));
    at += size;
  }
  assert(end - writer_.offset() == bytes.size());
  writer_.Write(bytes);
  if (sync_early_ && writer_.offset() - synced_early_ >= kEarlySyncStep) {
    synced_early_ = writer_.offset();
    sync_early_(out_);
  }
}

std::string LevelFileWriter::CauseOfOverflow(std::span<const uint8_t> payload) const {
  // Each tile costs its index entry and its JPEG headers whatever its
  // pixels: with tiny tiles those fill the level, and no quality helps.
  const int64_t per_tile = kIndexEntryBytes + JpegHeaderBytes(payload);
  const int64_t fixed = per_tile * tile_count_;
  if (fixed > std::numeric_limits<int32_t>::max() / 2) {
    return "its " + std::to_string(tile_count_) + " tiles take " + std::to_string(per_tile) +
           " bytes each in index entry and JPEG headers alone; a larger cell size makes "
           "fewer tiles";
  }
  return "its pixels take that much at this quality; lower the quality";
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
