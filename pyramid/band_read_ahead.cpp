/*
 * One thread decodes bands into a bounded queue while callers take them out in the same order.
 * Both sides share the queue, the spare buffers and the error under one mutex.
 */
#include "pyramid/band_read_ahead.h"

#include <cassert>
#include <utility>

namespace bmp2pyr {

BandReadAhead::BandReadAhead(RowSource& source, std::vector<int32_t> band_rows, int depth)
    : source_(source),
      bandRows_(std::move(band_rows)),
      depth_(static_cast<size_t>(depth > 0 ? depth : 1)),
      thread_([this] { Run(); }) {}

BandReadAhead::~BandReadAhead() {
  {
    // Set under the mutex so that Run cannot miss the wake-up between its check and its sleep,
    // which would hang the join.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BandReadAhead::Run() {
  for (size_t next = 0; next < bandRows_.size(); ++next) {
    PixelBand band;
    {
      std::unique_lock lock(mutex_);
      // With a depth of 2, Run sleeps once two bands wait and decodes a third only after ReadRows
      // takes one.
      changed_.wait(lock, [&] { return stopping_ || ready_.size() < depth_; });
      if (stopping_) return;
      if (!spare_.empty()) {
        band = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    std::exception_ptr error;
    try {
      // Runs without the mutex, so callers can take finished bands during a decode.
      source_.ReadRows(bandRows_[next], band);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (error) {
        error_ = error;
      } else {
        ready_.push_back(std::move(band));
      }
    }
    changed_.notify_all();
    if (error) return;
  }
}

void BandReadAhead::ReadRows(int32_t count, PixelBand& band) {
  std::unique_lock lock(mutex_);
  assert(handedOut_ < bandRows_.size() && count == bandRows_[handedOut_]);
  (void)count;
  changed_.wait(lock, [&] { return !ready_.empty() || error_; });
  // Bands decoded before a failure are still handed out first.
  if (ready_.empty()) std::rethrow_exception(error_);
  std::swap(band, ready_.front());
  spare_.push_back(std::move(ready_.front()));
  ready_.pop_front();
  ++handedOut_;
  lock.unlock();
  changed_.notify_all();
}

}  // namespace bmp2pyr
