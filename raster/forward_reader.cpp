/*
 * Serves a file through one buffer: both readers take bytes from [begin_, end_) and call Fill,
 * which reads the next piece only once that range is empty.
 */
#include "raster/forward_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/error.h"

namespace bmp2pyr {

ForwardReader::ForwardReader(const std::string& path, size_t piece_bytes)
    : file_(ReadableFile::Open(path)), size_(file_.Size()), buffer_(piece_bytes) {}

bool ForwardReader::Fill() noexcept {
  if (begin_ < end_) return true;
  begin_ = end_ = 0;
  // A failure is final: no later call tries the file again.
  if (failure_) return false;
  try {
    end_ = file_.ReadAt(offset_, buffer_);
  } catch (const Error& e) {
    failure_ = e;
  } catch (...) {
    failure_ = Error(file_.path(), "read error");
  }
  // After a failed read end_ is still 0, so offset_ stays put.
  offset_ += end_;
  return begin_ < end_;
}

std::span<const uint8_t> ForwardReader::NextPiece() noexcept {
  if (!Fill()) return {};
  const std::span<const uint8_t> piece(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return piece;
}

bool ForwardReader::ReadExact(std::span<uint8_t> out) noexcept {
  for (size_t done = 0; done < out.size();) {
    if (!Fill()) return false;
    const size_t n = std::min(out.size() - done, end_ - begin_);
    std::memcpy(out.data() + done, buffer_.data() + begin_, n);
    begin_ += n;
    done += n;
  }
  return true;
}

}  // namespace bmp2pyr
