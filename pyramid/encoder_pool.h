#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/work_gang.h"
#include "pyramid/conversion.h"
#include "pyramid/tile_coder.h"
#include "pyramid/tile_encoder.h"
#include "raster/pixel_band.h"
#include "raster/row_source.h"

namespace bmp2pyr {

// Rows of the next level that a task makes from its band: each tile's share
// right after the tile is encoded, while its pixels are in the core's cache.
struct ReduceJob {
  Resample resample = Resample::kNearest;
  const Palette* palette = nullptr;  // averaging a band of palette indices
  int32_t firstBandRow = 0;          // the band row 2y of the first row made
  int32_t outWidth = 0;              // pixels of a row made
  std::vector<uint8_t*> outRows;     // where rows y, y + 1, ... go; empty: nothing to make
};

// Tiles of one band that one encoder encodes in one go: a whole tile row, or
// a part of one (one tile with a single encoder; a share of the source's
// tile row for each of several), each task of the row then with the row's
// ReduceJob.
struct RowTask {
  PixelBand* band = nullptr;  // borrowed; the rows the tiles are cut from
  // > 0: first read this many rows of the source into `band`. Such reads
  // happen in the order the tasks were submitted, one at a time.
  int32_t readRows = 0;
  // A later part of a tile row of the source: the band is the one the last
  // read submitted before fills; wait for it.
  bool afterRead = false;
  std::vector<TileTask> tiles;  // in row-major order
  ReduceJob reduce;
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
// An encoder reads its task's rows from the source itself (when the task
// says so), encodes them and reduces them for the next level at once, while
// they are still in its core's cache: pixels read on one core and encoded
// on another cost a third more time. A tile row of the source cut in parts
// is read by its first part's encoder; the other parts wait for that read
// and take the pixels from memory, which measured no slower than a band
// each, in less memory.
//
// The calling thread is one of the `jobs` encoders: `jobs` - 1 threads are
// started (none for one job). When the task it waits for is not done, it
// encodes the next task waiting instead of sleeping, and sleeps only when
// every task in flight is already taken by an encoder; so with two cores
// the two threads stay busy and hand work over with few context switches.
//
// At most capacity() tasks are in flight (submitted, not yet taken): three
// more than there are encoders, and just one for a single encoder. Tasks
// are taken in order, so an encoder that finishes short tasks (tile rows of
// the lower levels) while another is on a long one would run dry were the
// slots full; the spare slots keep short tasks waiting for it, and cost no
// memory of their own (the caller bounds the bands it hands out).
//
// The encoders read in turns, and an encoder waiting for its turn, or for a
// task to start, lends a hand to the one reading, when the source's
// decoding splits (a tiled or striped TIFF): the `jobs` threads share the
// decoding and the encoding, and no thread is added for either. One thread (the
// conversion's) calls Submit and TakeNext. The source, the bands, the
// palettes and the rows a task writes must stay put until its task is taken
// or the pool is gone; the destructor drops the tasks not yet started and
// waits for the running ones, so no thread outlives it. A pool serves a
// whole conversion: its coders are reused from level to level.
class EncoderPool {
 public:
  // `source` may be null when no task reads. Throws Error when a coder or a
  // thread cannot be made.
  EncoderPool(int jobs, RowSource* source, const TileCoderFactory& make_coder);
  ~EncoderPool();
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  int encoders() const { return static_cast<int>(workspaces_.size()); }
  int64_t capacity() const { return static_cast<int64_t>(slots_.size()); }
  int64_t InFlight() const { return submitted_ - taken_; }

  // Queues a task. Requires InFlight() < capacity().
  void Submit(RowTask task);

  // Returns the payloads of the oldest task in flight, valid until the next
  // Submit, once it is encoded and its rows are reduced. Rethrows the error
  // (a read or encoding failure) that stopped it. Requires InFlight() > 0.
  RowPayloads TakeNext();

  // Drops the tasks not yet started and waits for the running ones, so that
  // nothing a task borrowed is touched any more. Afterwards nothing is in
  // flight. For a conversion that stops on an error.
  void Cancel();

 private:
  struct Slot {
    RowTask task;
    int64_t readTicket = -1;
    int64_t awaitedTicket = -1;  // the read the task's band waits for (afterRead)
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> sizes;
    std::exception_ptr error;
    bool done = false;
  };
  static void Reduce(const ReduceJob& r, const PixelBand& band, const TileTask& tile);
  void Run(Slot& slot, TileWorkspace& workspace);
  void ReadSource(const Slot& slot);
  void AwaitRead(int64_t ticket);
  void Work(TileWorkspace& workspace);
  void StopThreads();
  Slot& SlotOf(int64_t task) { return slots_[static_cast<size_t>(task % capacity())]; }

  RowSource* source_;
  std::vector<Slot> slots_;
  std::vector<TileWorkspace> workspaces_;  // one per encoder
  std::vector<std::thread> threads_;

  // Tasks are numbered from 0 in submission order: [taken_, started_) are
  // being encoded or done, [started_, submitted_) wait for an encoder.
  // A slot belongs to the encoder that started its task until it is done.
  std::mutex mutex_;
  std::condition_variable task_done_;  // the awaited_ task is done
  int64_t submitted_ = 0;
  int64_t started_ = 0;
  int64_t taken_ = 0;
  int64_t awaited_ = -1;  // the task TakeNext waits for, if it waits
  // Read without mutex_ too, by encoders waiting in gang_ for a task: they
  // are changed under mutex_, then gang_ is woken.
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> unstarted_{0};  // submitted_ - started_

  // Source reads go one at a time, in ticket order. Tasks start in
  // submission order, so the holder of the next ticket is always running.
  // Waiting for a turn is done in the gang, where waiting encoders help the
  // reader decode; the turn is changed, then the gang woken.
  WorkGang gang_;
  int64_t tickets_ = 0;                  // handed out by Submit (the conversion's thread only)
  std::atomic<int64_t> source_turn_{0};  // the ticket whose read may go now
  std::atomic<bool> source_failed_{false};
  bool sharing_ = false;  // the source splits its decoding through gang_
};

}  // namespace bmp2pyr
