/*
 * Syncs queued files one after another on a background thread. Request queues a file and starts or
 * wakes that thread, Run takes files from the front, and Stop lets the queue drain before joining.
 * The mutex guards the queue, the stop flag and the first failure, which Finish rethrows.
 */
#include "platform/early_sync.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"

namespace bmp2pyr {

EarlySync::~EarlySync() { Stop(); }

void EarlySync::Request(WritableFile& file) {
  std::lock_guard lock(mutex_);
  if (std::find(waiting_.begin(), waiting_.end(), &file) != waiting_.end()) return;
  waiting_.push_back(&file);
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
  } else {
    wake_.notify_one();
  }
}

void EarlySync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and nothing left
    WritableFile* file = waiting_.front();
    // Taken off before its sync starts, so a request made meanwhile queues the file again.
    waiting_.erase(waiting_.begin());
    lock.unlock();
    std::exception_ptr failed;
    try {
      file->SyncData();
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed && !failure_) failure_ = failed;
  }
}

void EarlySync::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void EarlySync::Finish() {
  Stop();
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace bmp2pyr
