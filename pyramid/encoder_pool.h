#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pyramid/tile_coder.h"
#include "pyramid/tile_encoder.h"

namespace bmp2pyr {

// Encodes tiles on `jobs` threads, each with a coder of its own, and hands
// the payloads back strictly in the order the tiles were submitted, so the
// bytes written never depend on the number of threads.
//
// At most capacity() tiles are in flight (submitted, not yet taken), which
// bounds memory and how far the hand-out runs ahead of the writing. With
// jobs <= 1 no thread is started: Submit encodes in the caller's thread.
//
// One thread (the conversion's) calls Submit and TakeNext. The data a task
// borrows (band, palette) must stay unchanged until the task is taken or
// the pool is destroyed; the destructor drops the tiles not yet started and
// waits for the running ones, so no thread outlives the pool.
class EncoderPool {
 public:
  // Throws Error when a coder or a thread cannot be made.
  EncoderPool(int jobs, const TileCoderFactory& make_coder);
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  int64_t capacity() const { return static_cast<int64_t>(slots_.size()); }
  int64_t InFlight() const { return submitted_ - taken_; }

  // Queues a tile. Requires InFlight() < capacity().
  void Submit(const TileTask& task);

  // Waits for the oldest tile in flight and returns its payload, valid until
  // the next Submit. Rethrows the error that stopped its encoding. Requires
  // InFlight() > 0.
  std::span<const uint8_t> TakeNext();

 private:
  struct Slot {
    TileTask task;
    std::vector<uint8_t> payload;
    std::exception_ptr error;
    bool done = false;
  };
  static void Encode(Slot& slot, TileWorkspace& workspace);
  void Work(TileWorkspace& workspace);
  Slot& SlotOf(int64_t tile) { return slots_[static_cast<size_t>(tile % capacity())]; }

  std::vector<Slot> slots_;
  std::vector<TileWorkspace> workspaces_;  // one per thread, or one for the caller
  std::vector<std::thread> threads_;

  // Tiles are numbered from 0 in submission order: [taken_, started_) are
  // with the threads or done, [started_, submitted_) wait for one.
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a tile waits, or stopping_
  std::condition_variable tile_done_;
  int64_t submitted_ = 0;
  int64_t started_ = 0;
  int64_t taken_ = 0;
  bool stopping_ = false;
};

}  // namespace bmp2pyr
