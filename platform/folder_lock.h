#pragma once

#include <functional>
#include <string>

namespace bmp2pyr {

// How to take a folder's lock when another writer holds it.
struct LockWait {
  bool wait = true;  // false: fail at once
  // Called about every 50 ms while another writer holds the lock; may throw
  // to give up (an interrupt, a closing window). Empty: just wait.
  std::function<void()> waiting;
};

// The one-writer lock of an output folder: an flock on the folder's own
// descriptor, so no lock file is left behind and a writer that dies (even by
// SIGKILL) releases it with its descriptors. Held while the object lives.
class FolderLock {
 public:
  // Locks the existing folder `folder`. Throws Error "<folder>: another
  // conversion is writing into this folder" when it is held and how.wait is
  // false, or whatever how.waiting throws.
  FolderLock(const std::string& folder, const LockWait& how);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // True while `folder` still names the folder locked: a writer that created
  // it and then failed may have removed it while we waited.
  bool StillThere() const;

  // Makes the folder's entries (names created, renamed, removed) durable.
  void SyncEntries() const;

 private:
  std::string folder_;
  int fd_ = -1;
};

}  // namespace bmp2pyr
