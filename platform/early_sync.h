#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file.h"

namespace bmp2pyr {

// How much a file is to grow between requests to make it durable: large
// enough that a request costs little beside the writing, small enough that
// the final sync has only a few MiB to wait for.
constexpr uint64_t kEarlySyncStep = uint64_t{4} << 20;

// Makes files durable on a thread of its own while their writers go on.
// A disk with a write cache takes a flush as long as the data written since
// the last one, so a writer that only syncs at its end waits for all of it;
// syncing as it goes leaves the final sync only the tail. The thread waits
// on the disk and barely uses a core.
//
// Thread-safe. The files must stay open until Finish or the destructor.
class EarlySync {
 public:
  EarlySync() = default;
  EarlySync(const EarlySync&) = delete;
  EarlySync& operator=(const EarlySync&) = delete;
  // Waits for the sync in progress; the failure of any is dropped.
  ~EarlySync();

  // Asks for the bytes `file` holds so far to be made durable, and returns
  // at once. A request for a file still waiting for its turn is that one.
  void Request(WritableFile& file);

  // Waits for every request to end and stops the thread. Throws the Error of
  // the first sync that failed: a later fsync of that file may no longer
  // report it. Requests after Finish start the thread anew.
  void Finish();

 private:
  void Run();
  void Stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<WritableFile*> waiting_;  // each file once, so bounded by the files
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace bmp2pyr
