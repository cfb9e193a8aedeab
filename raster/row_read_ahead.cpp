#include "raster/row_read_ahead.h"

#include <algorithm>

namespace bmp2pyr {
namespace {

// How far ahead of the reader pages are asked for, and in what steps.
constexpr uint64_t kWindow = uint64_t{64} << 20;
constexpr uint64_t kStep = uint64_t{8} << 20;

}  // namespace

RowReadAhead::RowReadAhead(const File& file, int32_t rows, uint64_t row_bytes,
                           std::function<uint64_t(int32_t, int32_t)> offset_of)
    : file_(file),
      rows_(rows),
      row_bytes_(std::max<uint64_t>(row_bytes, 1)),
      offset_of_(std::move(offset_of)),
      thread_(&RowReadAhead::Run, this) {}

RowReadAhead::~RowReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RowReadAhead::Consumed(int32_t next_row) {
  {
    std::lock_guard lock(mutex_);
    consumed_ = next_row;
  }
  changed_.notify_all();
}

void RowReadAhead::Run() {
  const auto window_rows = static_cast<int64_t>(std::max<uint64_t>(kWindow / row_bytes_, 1));
  const auto step_rows = static_cast<int32_t>(std::max<uint64_t>(kStep / row_bytes_, 1));
  int32_t advised = 0;
  std::unique_lock lock(mutex_);
  while (advised < rows_) {
    changed_.wait(lock, [&] { return stop_ || advised - int64_t{consumed_} < window_rows; });
    if (stop_) return;
    // Never behind the reader: what it has read is in the cache anyway.
    advised = std::max(advised, consumed_);
    const int32_t count = std::min(step_rows, rows_ - advised);
    if (count <= 0) break;
    lock.unlock();
    file_.AdviseWillNeed(offset_of_(advised, count), row_bytes_ * static_cast<uint64_t>(count));
    lock.lock();
    advised += count;
  }
}

}  // namespace bmp2pyr
