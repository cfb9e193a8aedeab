/*
 * Worker threads claim tile numbers in order, render them outside the lock and leave the results
 * in a ring of slots, from which Next hands them out in the same order. One mutex guards the
 * counters and the slots, and one condition variable wakes both sides. An error met while
 * rendering travels through the slot to the caller of Next.
 */
#include "export/tiles_ahead.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "platform/error.h"

namespace bmp2pyr {

TilesAhead::TilesAhead(const Pyramid& pyramid, const TileLook& look, size_t count, Render render,
                       int threads, size_t window)
    : count_(count), render_(std::move(render)), slots_(std::max<size_t>(window, 1)) {
  try {
    for (int i = 0; i < std::max(threads, 1); ++i) {
      threads_.emplace_back(&TilesAhead::Work, this, std::cref(pyramid), look);
    }
  } catch (const std::system_error& e) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the process, so the threads already started are joined here.
    StopThreads();
    throw Error(std::string("cannot start the rendering threads: ") + e.what());
  }
}

TilesAhead::~TilesAhead() { StopThreads(); }

void TilesAhead::StopThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void TilesAhead::Work(const Pyramid& pyramid, const TileLook& look) {
  WebTileRenderer renderer(pyramid, look);
  std::unique_lock lock(mutex_);
  for (;;) {
    // With 16 slots and 3 tiles taken, tile 18 may be claimed but 19 must wait: it shares slot 3
    // with tile 3, not yet taken.
    changed_.wait(lock, [&] {
      return stopping_ || (claimed_ < count_ && claimed_ < consumed_ + slots_.size());
    });
    if (stopping_) return;
    const size_t k = claimed_++;
    lock.unlock();
    std::vector<uint8_t> bytes;
    std::exception_ptr error;
    try {
      const std::span<const uint8_t> rendered = render_(renderer, k);
      bytes.assign(rendered.begin(), rendered.end());
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    Slot& slot = slots_[k % slots_.size()];
    slot.bytes = std::move(bytes);
    slot.error = error;
    slot.done = true;
    changed_.notify_all();
  }
}

std::span<const uint8_t> TilesAhead::Next() {
  std::unique_lock lock(mutex_);
  assert(consumed_ < count_);
  Slot& slot = slots_[consumed_ % slots_.size()];
  changed_.wait(lock, [&] { return slot.done; });
  slot.done = false;
  ++consumed_;
  // Done before unlocking, since the raised consumed_ lets a worker claim the tile that reuses
  // this slot.
  std::swap(taken_, slot.bytes);
  const std::exception_ptr error = std::exchange(slot.error, nullptr);
  lock.unlock();
  changed_.notify_all();
  if (error) std::rethrow_exception(error);
  return taken_;
}

}  // namespace bmp2pyr
