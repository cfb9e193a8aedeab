#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace bmp2pyr {

// Keeps the rows ahead of a reader on their way from the disk, on a thread
// of its own, so the reader's reads find them in the page cache.
//
// Needed for bottom-up files, which are read from their end towards their
// start: the kernel's own read-ahead only looks forward. Asking for the
// pages costs kernel time (and waits for the device's queue), which is why
// it is not done on the encoding threads. Pages already cached cost little.
class RowReadAhead {
 public:
  // `rows` rows of `row_bytes` each; `offset_of(first, count)` is the file
  // offset of the block that holds rows [first, first + count). The file
  // must outlive this object.
  RowReadAhead(const ReadableFile& file, int32_t rows, uint64_t row_bytes,
               std::function<uint64_t(int32_t, int32_t)> offset_of);
  ~RowReadAhead();
  RowReadAhead(const RowReadAhead&) = delete;
  RowReadAhead& operator=(const RowReadAhead&) = delete;

  // The reader has read the rows before `next_row`.
  void Consumed(int32_t next_row);

 private:
  void Run();

  const ReadableFile& file_;
  const int32_t rows_;
  const uint64_t row_bytes_;
  const std::function<uint64_t(int32_t, int32_t)> offset_of_;
  const int64_t window_rows_;  // how far ahead of the reader rows are asked for
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t consumed_ = 0;  // guarded by mutex_
  int32_t advised_ = 0;   // guarded by mutex_: rows before it are asked for
  bool stop_ = false;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace bmp2pyr
