#include "pyramid/encoder_pool.h"

#include <algorithm>
#include <cassert>
#include <system_error>

#include "platform/error.h"

namespace bmp2pyr {

EncoderPool::EncoderPool(int jobs, const TileCoderFactory& make_coder, int64_t capacity) {
  const int threads = std::max(jobs, 1) - 1;
  slots_.resize(static_cast<size_t>(std::max<int64_t>(capacity, 1)));
  workspaces_.resize(static_cast<size_t>(threads) + 1);
  for (TileWorkspace& workspace : workspaces_) workspace.coder = MakeTileCoder(make_coder);
  try {
    for (int i = 1; i <= threads; ++i) {
      threads_.emplace_back(&EncoderPool::Work, this, std::ref(workspaces_[i]));
    }
  } catch (const std::system_error& e) {
    StopThreads();
    throw Error(std::string("cannot start the encoding threads: ") + e.what());
  }
}

EncoderPool::~EncoderPool() { StopThreads(); }

void EncoderPool::StopThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void EncoderPool::Encode(Slot& slot, TileWorkspace& workspace) {
  try {
    const std::span<const uint8_t> bytes = EncodeTile(slot.task, workspace);
    slot.payload.assign(bytes.begin(), bytes.end());
  } catch (...) {
    slot.error = std::current_exception();
  }
}

void EncoderPool::Submit(const TileTask& task) {
  assert(InFlight() < capacity());
  // The slot's last tile has been taken: no encoder touches it any more.
  Slot& slot = SlotOf(submitted_);
  slot.task = task;
  slot.payload.clear();
  slot.error = nullptr;
  slot.done = false;
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
  }
  if (!threads_.empty()) work_ready_.notify_one();
}

std::span<const uint8_t> EncoderPool::TakeNext() {
  assert(InFlight() > 0);
  Slot& slot = SlotOf(taken_);
  {
    std::unique_lock lock(mutex_);
    while (!slot.done) {
      if (started_ < submitted_) {
        // Encode the oldest waiting tile here rather than sit idle.
        Slot& mine = SlotOf(started_++);
        lock.unlock();
        Encode(mine, workspaces_[0]);
        lock.lock();
        mine.done = true;
      } else {
        // Every waiting tile has an encoder; only a thread can finish ours.
        awaited_ = taken_;
        tile_done_.wait(lock, [&] { return slot.done; });
        awaited_ = -1;
      }
    }
  }
  ++taken_;
  if (slot.error) std::rethrow_exception(slot.error);
  return slot.payload;
}

void EncoderPool::Work(TileWorkspace& workspace) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || started_ < submitted_; });
    if (stopping_) return;
    const int64_t tile = started_++;
    Slot& slot = SlotOf(tile);
    lock.unlock();
    Encode(slot, workspace);
    lock.lock();
    slot.done = true;
    // Wake the conversion's thread only for the tile it waits for: a wake-up
    // per tile costs about as much as encoding a small tile.
    if (tile == awaited_) tile_done_.notify_one();
  }
}

}  // namespace bmp2pyr
