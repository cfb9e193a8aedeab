#include "pyramid/encoder_pool.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "platform/error.h"
#include "pyramid/reduce.h"

namespace bmp2pyr {

EncoderPool::EncoderPool(int jobs, RowSource* source, const TileCoderFactory& make_coder)
    : source_(source), gang_(std::max(jobs, 1)) {
  const int encoders = std::max(jobs, 1);
  slots_.resize(encoders > 1 ? static_cast<size_t>(encoders) + 3 : 1);
  workspaces_.resize(static_cast<size_t>(encoders));
  for (TileWorkspace& workspace : workspaces_) workspace.coder = MakeTileCoder(make_coder);
  try {
    // The calling thread is the first encoder.
    for (int i = 1; i < encoders; ++i) {
      threads_.emplace_back(&EncoderPool::Work, this, std::ref(workspaces_[i]));
    }
  } catch (const std::system_error& e) {
    StopThreads();
    throw Error(std::string("cannot start the encoding threads: ") + e.what());
  }
  sharing_ = source_ && encoders > 1 && source_->info().decodeSplits;
  if (sharing_) source_->ShareDecoding(&gang_);
}

EncoderPool::~EncoderPool() {
  StopThreads();
  if (sharing_) source_->ShareDecoding(nullptr);
}

void EncoderPool::StopThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  gang_.Wake();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void EncoderPool::ReadSource(const Slot& slot) {
  // Until its turn comes, this encoder decodes pieces of the read before.
  gang_.HelpUntil([&] { return source_turn_ == slot.readTicket || source_failed_; });
  // An earlier read failed; its error is the one reported, in order.
  if (source_failed_) throw Error("source not read");
  try {
    source_->ReadRows(slot.task.readRows, *slot.task.band);
  } catch (...) {
    source_failed_ = true;
    gang_.Wake();
    throw;
  }
  ++source_turn_;
  gang_.Wake();
}

void EncoderPool::AwaitRead(int64_t ticket) {
  // Meanwhile this encoder decodes pieces of that read, where it splits.
  gang_.HelpUntil([&] { return source_turn_ > ticket || source_failed_; });
  if (source_turn_ <= ticket) throw Error("source not read");
}

void EncoderPool::Reduce(const ReduceJob& r, const PixelBand& band, const TileTask& tile) {
  // The tiles of a band split its columns; each makes the next level's
  // pixels x whose right source pixel (2x + 1 when averaging, 2x when
  // picking) lies in it, so every pixel is made once and a pair split
  // between two tiles is made by the second, from the band.
  const int64_t x0 = tile.firstColumn, x1 = tile.firstColumn + std::max(tile.width, 0);
  const bool nearest = r.resample == Resample::kNearest;
  const int64_t first = nearest ? (x0 + 1) / 2 : x0 / 2;
  const int64_t end = std::min<int64_t>(nearest ? (x1 + 1) / 2 : x1 / 2, r.outWidth);
  if (first >= end) return;
  const int in_bpp = band.bytesPerPixel;
  const int out_bpp = nearest ? in_bpp : 3;
  const auto width = static_cast<int32_t>(end - first);
  for (size_t i = 0; i < r.outRows.size(); ++i) {
    const int32_t row = r.firstBandRow + 2 * static_cast<int32_t>(i);
    const uint8_t* upper = band.Row(row) + 2 * first * in_bpp;
    uint8_t* out = r.outRows[i] + first * out_bpp;
    if (nearest) {
      ReduceRowNearest(upper, in_bpp, width, out);
    } else {
      ReduceRowAverage(upper, band.Row(row + 1) + 2 * first * in_bpp, in_bpp, r.palette, width,
                       out);
    }
  }
}

void EncoderPool::Run(Slot& slot, TileWorkspace& workspace) {
  try {
    const RowTask& task = slot.task;
    if (task.readRows > 0) ReadSource(slot);
    if (slot.awaitedTicket >= 0) AwaitRead(slot.awaitedTicket);
    for (const TileTask& tile : task.tiles) {
      const std::span<const uint8_t> payload = EncodeTile(tile, *task.band, workspace);
      slot.bytes.insert(slot.bytes.end(), payload.begin(), payload.end());
      slot.sizes.push_back(static_cast<uint32_t>(payload.size()));
      // The tile's pixels are in this core's cache now: make its share of
      // the next level's rows from them.
      if (!task.reduce.outRows.empty()) Reduce(task.reduce, *task.band, tile);
    }
  } catch (...) {
    slot.error = std::current_exception();
  }
}

void EncoderPool::Submit(RowTask task) {
  assert(InFlight() < capacity());
  // The slot's last task has been taken: no encoder touches it any more.
  Slot& slot = SlotOf(submitted_);
  slot.readTicket = task.readRows > 0 ? tickets_++ : -1;
  slot.awaitedTicket = task.afterRead && tickets_ > 0 ? tickets_ - 1 : -1;
  slot.task = std::move(task);
  slot.bytes.clear();
  slot.sizes.clear();
  // Room for the payloads at once, so they are not copied as they grow:
  // what is reserved and not written is never brought in.
  size_t pixel_bytes = 0;
  for (const TileTask& tile : slot.task.tiles) {
    pixel_bytes += size_t(std::max(tile.width, 0)) * size_t(std::max(tile.height, 0)) * 3;
  }
  slot.bytes.reserve(pixel_bytes / 2 + 4096);
  slot.error = nullptr;
  slot.done = false;
  {
    std::lock_guard lock(mutex_);
    ++submitted_;
    ++unstarted_;
  }
  if (!threads_.empty()) gang_.Wake();
}

RowPayloads EncoderPool::TakeNext() {
  assert(InFlight() > 0);
  Slot& slot = SlotOf(taken_);
  {
    std::unique_lock lock(mutex_);
    while (!slot.done) {
      if (started_ < submitted_) {
        // Rather than sleep until the task is done, this thread encodes
        // the next one waiting.
        Slot& mine = SlotOf(started_++);
        --unstarted_;
        lock.unlock();
        Run(mine, workspaces_[0]);
        lock.lock();
        mine.done = true;
      } else {
        // The other encoders finish it.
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

void EncoderPool::Cancel() {
  std::unique_lock lock(mutex_);
  const int64_t running_end = started_;
  started_ = submitted_;  // no encoder starts the rest
  unstarted_ = 0;
  for (int64_t task = taken_; task < running_end; ++task) {
    Slot& slot = SlotOf(task);
    awaited_ = task;
    task_done_.wait(lock, [&] { return slot.done; });
  }
  awaited_ = -1;
  taken_ = submitted_;
}

void EncoderPool::Work(TileWorkspace& workspace) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (started_ == submitted_) {
      // No task to start: until one comes, decode pieces of the read in
      // progress, which the task after it may be waiting for.
      lock.unlock();
      gang_.HelpUntil([&] { return stopping_ || unstarted_ > 0; });
      lock.lock();
      continue;
    }
    const int64_t task = started_++;
    --unstarted_;
    Slot& slot = SlotOf(task);
    lock.unlock();
    Run(slot, workspace);
    lock.lock();
    slot.done = true;
    // Wake the conversion's thread only for the task it waits for.
    if (task == awaited_) task_done_.notify_one();
  }
}

}  // namespace bmp2pyr
