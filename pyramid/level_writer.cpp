#include "pyramid/level_writer.h"

#include <cassert>
#include <limits>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// Payloads of a level gather in memory up to this before they are written:
// large writes, while all levels of a pass together stay small.
constexpr size_t kWriteBuffer = size_t{512} << 10;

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
    throw Error(out_.path(),
                "level " + std::to_string(level_) +
                    " outgrows 2 GiB, the most a level file can index; lower the quality");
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
