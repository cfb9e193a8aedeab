#include "pyramid/encoder_pool.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "platform/error.h"

namespace bmp2pyr {

EncoderPool::EncoderPool(int jobs, const File& source, const BmpHeader& header,
                         const TileCoderFactory& make_coder) {
  const int threads = std::max(jobs, 1) - 1;
  slots_.resize(threads > 0 ? static_cast<size_t>(threads) + 2 : 1);
  encoders_.resize(static_cast<size_t>(threads) + 1);
  for (Encoder& encoder : encoders_) {
    encoder.workspace.coder = MakeTileCoder(make_coder);
    encoder.band.emplace(source, header);
  }
  try {
    for (int i = 1; i <= threads; ++i) {
      threads_.emplace_back(&EncoderPool::Work, this, std::ref(encoders_[i]));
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

void EncoderPool::Run(Slot& slot, Encoder& encoder) {
  try {
    const RowTask& task = slot.task;
    if (task.loadBand) encoder.band->Load(task.firstRow, task.bandRows, task.levelScale);
    for (const TileTask& tile : task.tiles) {
      const std::span<const uint8_t> payload = EncodeTile(tile, *encoder.band, encoder.workspace);
      slot.bytes.insert(slot.bytes.end(), payload.begin(), payload.end());
      slot.sizes.push_back(static_cast<uint32_t>(payload.size()));
    }
  } catch (...) {
    slot.error = std::current_exception();
  }
}

void EncoderPool::Submit(RowTask task) {
  assert(InFlight() < capacity());
  // The slot's last task has been taken: no encoder touches it any more.
  Slot& slot = SlotOf(submitted_);
  slot.task = std::move(task);
  slot.bytes.clear();
  slot.sizes.clear();
  slot.error = nullptr;
  slot.done = false;
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
  }
  if (!threads_.empty()) work_ready_.notify_one();
}

RowPayloads EncoderPool::TakeNext() {
  assert(InFlight() > 0);
  Slot& slot = SlotOf(taken_);
  {
    std::unique_lock lock(mutex_);
    while (!slot.done) {
      if (started_ < submitted_) {
        // Encode the oldest waiting task here rather than sit idle.
        Slot& mine = SlotOf(started_++);
        lock.unlock();
        Run(mine, encoders_[0]);
        lock.lock();
        mine.done = true;
      } else {
        // Every waiting task has an encoder; only a thread can finish ours.
        awaited_ = taken_;
        task_done_.wait(lock, [&] { return slot.done; });
        awaited_ = -1;
      }
    }
  }
  ++taken_;
  if (slot.error) std::rethrow_exception(slot.error);
  return {slot.bytes, slot.sizes};
}

void EncoderPool::Work(Encoder& encoder) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || started_ < submitted_; });
    if (stopping_) return;
    const int64_t task = started_++;
    Slot& slot = SlotOf(task);
    lock.unlock();
    Run(slot, encoder);
    lock.lock();
    slot.done = true;
    // Wake the conversion's thread only for the task it waits for.
    if (task == awaited_) task_done_.notify_one();
  }
}

}  // namespace bmp2pyr
