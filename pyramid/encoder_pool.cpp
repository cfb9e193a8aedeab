#include "pyramid/encoder_pool.h"

#include <cassert>
#include <system_error>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// Enough tiles queued that a thread finds work while the conversion's
// thread reads the next row band, few enough that memory stays flat.
constexpr int kTilesPerThread = 16;

}  // namespace

EncoderPool::EncoderPool(int jobs, const TileCoderFactory& make_coder) {
  const int threads = jobs > 1 ? jobs : 0;
  slots_.resize(threads > 0 ? static_cast<size_t>(threads) * kTilesPerThread : 1);
  workspaces_.resize(threads > 0 ? threads : 1);
  for (TileWorkspace& workspace : workspaces_) workspace.coder = MakeTileCoder(make_coder);
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back(&EncoderPool::Work, this, std::ref(workspaces_[i]));
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw Error(std::string("cannot start the encoding threads: ") + e.what());
  }
}

EncoderPool::~EncoderPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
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
  Slot& slot = SlotOf(submitted_);
  slot.task = task;
  slot.payload.clear();
  slot.error = nullptr;
  slot.done = false;
  if (threads_.empty()) {
    Encode(slot, workspaces_[0]);
    slot.done = true;
    ++submitted_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
  }
  work_ready_.notify_one();
}

std::span<const uint8_t> EncoderPool::TakeNext() {
  assert(InFlight() > 0);
  Slot& slot = SlotOf(taken_);
  if (!threads_.empty()) {
    std::unique_lock lock(mutex_);
    tile_done_.wait(lock, [&] { return slot.done; });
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
    Slot& slot = SlotOf(started_++);
    // The slot is this thread's until it is marked done: the conversion's
    // thread neither reads nor reuses it before then.
    lock.unlock();
    Encode(slot, workspace);
    lock.lock();
    slot.done = true;
    tile_done_.notify_all();
  }
}

}  // namespace bmp2pyr
