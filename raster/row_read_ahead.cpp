#include "raster/row_read_ahead.h"

#include <algorithm>

namespace bmp2pyr {
namespace {

// How far ahead of the reader pages are asked for, and in what steps.
constexpr uint64_t kWindow = uint64_t{64} << 20;
constexpr uint64_t kStep = uint64_t{8} << 20;

}  // namespace

RowReadAhead::RowReadAhead(const ReadableFile& file, int32_t rows, uint64_t row_bytes,
                           std::function<uint64_t(int32_t, int32_t)> offset_of)
    : file_(file),
      rows_(rows),
      row_bytes_(std::max<uint64_t>(row_bytes, 1)),
      offset_of_(std::move(offset_of)),
      window_rows_(static_cast<int64_t>(std::max<uint64_t>(kWindow / row_bytes_, 1))),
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
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    consumed_ = next_row;
    // Woken only once half the window is read, the thread then asks for the
    // other half in one go: a few wake-ups a file, not one a band.
    wake =
        advised_ < rows_ && advised_ - int64_t{consumed_} < std::max<int64_t>(window_rows_ / 2, 1);
  }
  if (wake) changed_.notify_all();
}

void RowReadAhead::Run() {
  const auto step_rows = static_cast<int32_t>(std::max<uint64_t>(kStep / row_bytes_, 1));
  std::unique_lock lock(mutex_);
  while (advised_ < rows_) {
    changed_.wait(lock, [&] { return stop_ || advised_ - int64_t{consumed_} < window_rows_; });
    if (stop_) return;
    // Never behind the reader: what it has read is in the cache anyway.
    advised_ = std::max(advised_, consumed_);
    const int32_t count = std::min(step_rows, rows_ - advised_);
    if (count <= 0) break;
    const int32_t first = advised_;
    lock.unlock();
    file_.AdviseWillNeed(offset_of_(first, count), row_bytes_ * static_cast<uint64_t>(count));
    lock.lock();
    advised_ = first + count;
  }
}

}  // namespace bmp2pyr
