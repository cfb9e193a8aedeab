#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "bmpsource/bmp_header.h"
#include "bmpsource/row_band.h"
#include "platform/file.h"
#include "pyramid/tile_coder.h"
#include "pyramid/tile_encoder.h"

namespace bmp2pyr {

// Tiles of one tile row that one encoder reads and encodes in one go.
struct RowTask {
  int64_t firstRow = 0;  // image row of the band's first kept row
  int32_t bandRows = 0;  // kept rows of the band
  int32_t levelScale = 1;
  // False: the encoder's band already holds these rows. Only for a single
  // encoder, which takes its tasks in order.
  bool loadBand = true;
  std::vector<TileTask> tiles;  // in row-major order
};

// The payloads of one RowTask's tiles, one after another.
struct RowPayloads {
  std::span<const uint8_t> bytes;
  std::span<const uint32_t> sizes;  // one per tile
};

// Encodes row tasks with `jobs` encoders side by side and hands the payloads
// back strictly in the order the tasks were submitted, so the bytes written
// never depend on the number of encoders.
//
// Each encoder reads the rows of its task into a band of its own and
// encodes them at once, while they are still in its core's cache: pixels
// read on one core and encoded on another cost a third more time.
//
// The calling thread is one of the encoders: it encodes a waiting task
// itself whenever it would otherwise wait in TakeNext, and jobs - 1 threads
// do the rest. So with jobs <= 1 no thread is started, and there are never
// more busy threads than jobs.
//
// At most capacity() tasks are in flight (submitted, not yet taken): one
// more than there are encoders, so that none waits while the conversion's
// thread writes, and just one for a single encoder. One thread (the
// conversion's) calls Submit and TakeNext. The source, header and palettes
// must outlive the pool; the destructor drops the tasks not yet started and
// waits for the running ones, so no thread outlives it. A pool serves a
// whole conversion: its coders and bands are reused from level to level.
class EncoderPool {
 public:
  // Throws Error when a coder or a thread cannot be made.
  EncoderPool(int jobs, const File& source, const BmpHeader& header,
              const TileCoderFactory& make_coder);
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  int encoders() const { return static_cast<int>(encoders_.size()); }
  int64_t capacity() const { return static_cast<int64_t>(slots_.size()); }
  int64_t InFlight() const { return submitted_ - taken_; }

  // Queues a task. Requires InFlight() < capacity().
  void Submit(RowTask task);

  // Returns the payloads of the oldest task in flight, valid until the next
  // Submit, once it is encoded. Rethrows the error (a read or encoding
  // failure) that stopped it. Requires InFlight() > 0.
  RowPayloads TakeNext();

 private:
  struct Slot {
    RowTask task;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> sizes;
    std::exception_ptr error;
    bool done = false;
  };
  struct Encoder {
    TileWorkspace workspace;
    std::optional<RowBand> band;
  };
  static void Run(Slot& slot, Encoder& encoder);
  void Work(Encoder& encoder);
  void StopThreads();
  Slot& SlotOf(int64_t task) { return slots_[static_cast<size_t>(task % capacity())]; }

  std::vector<Slot> slots_;
  std::vector<Encoder> encoders_;  // [0]: the caller's; then one per thread
  std::vector<std::thread> threads_;

  // Tasks are numbered from 0 in submission order: [taken_, started_) are
  // being encoded or done, [started_, submitted_) wait for an encoder.
  // A slot belongs to the encoder that started its task until it is done.
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a task waits, or stopping_
  std::condition_variable task_done_;   // the awaited_ task is done
  int64_t submitted_ = 0;
  int64_t started_ = 0;
  int64_t taken_ = 0;
  int64_t awaited_ = -1;  // the task TakeNext waits for, if it waits
  bool stopping_ = false;
};

}  // namespace bmp2pyr
