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

// Encodes tiles with `jobs` coders side by side and hands the payloads back
// strictly in the order the tiles were submitted, so the bytes written never
// depend on the number of coders.
//
// The calling thread is one of the encoders: it encodes waiting tiles itself
// whenever it would otherwise wait in TakeNext, and jobs - 1 threads do the
// rest. So with jobs <= 1 no thread is started, and there are never more
// busy threads than jobs, which matters when the caller also reads the
// source: one thread per core, no thread preempting another.
//
// At most capacity() tiles are in flight (submitted, not yet taken), which
// bounds memory and how far the hand-out runs ahead of the writing.
//
// One thread (the conversion's) calls Submit and TakeNext. The data a task
// borrows (band, palette) must stay unchanged until the task is taken or
// the pool is destroyed; the destructor drops the tiles not yet started and
// waits for the running ones, so no thread outlives the pool.
class EncoderPool {
 public:
  // `capacity` tiles may be in flight (at least one). Throws Error when a
  // coder or a thread cannot be made.
  EncoderPool(int jobs, const TileCoderFactory& make_coder, int64_t capacity);
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  int64_t capacity() const { return static_cast<int64_t>(slots_.size()); }
  int64_t InFlight() const { return submitted_ - taken_; }

  // Queues a tile. Requires InFlight() < capacity().
  void Submit(const TileTask& task);

  // Returns the payload of the oldest tile in flight, valid until the next
  // Submit, once it is encoded. Rethrows the error that stopped its
  // encoding. Requires InFlight() > 0.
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
  void StopThreads();
  Slot& SlotOf(int64_t tile) { return slots_[static_cast<size_t>(tile % capacity())]; }

  std::vector<Slot> slots_;
  std::vector<TileWorkspace> workspaces_;  // [0]: the caller's; then one per thread
  std::vector<std::thread> threads_;

  // Tiles are numbered from 0 in submission order: [taken_, started_) are
  // being encoded or done, [started_, submitted_) wait for an encoder.
  // A slot belongs to the encoder that started its tile until it is done.
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a tile waits, or stopping_
  std::condition_variable tile_done_;   // the awaited_ tile is done
  int64_t submitted_ = 0;
  int64_t started_ = 0;
  int64_t taken_ = 0;
  int64_t awaited_ = -1;  // the tile TakeNext waits for, if it waits
  bool stopping_ = false;
};

}  // namespace bmp2pyr
