#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace bmp2pyr {

// A file read from the start to the end in large pieces, for the callbacks
// of C decoding libraries: nothing it does after opening throws (an
// exception must not cross the library's frames), a failed read is kept for
// the caller to report once the library call has returned.
class ForwardReader {
 public:
  // Throws Error when `path` cannot be opened (ReadableFile::Open).
  explicit ForwardReader(const std::string& path, size_t piece_bytes = size_t{256} << 10);

  uint64_t size() const { return size_; }

  // The next piece of the file; empty at its end or when a read failed.
  std::span<const uint8_t> NextPiece() noexcept;

  // Copies the next out.size() bytes; false when the file ends first or a
  // read fails (what was there is copied all the same).
  bool ReadExact(std::span<uint8_t> out) noexcept;

  // The Error of a read that failed, to be thrown once the library call has
  // returned; nothing when none did.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  // Makes unread bytes available; false at the end of the file or after a
  // failed read.
  bool Fill() noexcept;

  ReadableFile file_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;  // of the byte after the buffer
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // unread bytes of buffer_ are [begin_, end_)
  size_t end_ = 0;
  std::optional<Error> failure_;
};

}  // namespace bmp2pyr
