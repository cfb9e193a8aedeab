/*
 * Opens the folder and polls for an exclusive flock on that descriptor, which then also serves the
 * identity check, the sync and the release. The constructor either returns holding the lock or
 * closes the descriptor itself before it throws, since no destructor runs for a half-built object.
 * The lock follows the opened folder and not its name, so a caller that waited needs StillThere
 * before relying on the path.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/error.h"

namespace bmp2pyr {

FolderLock::FolderLock(const std::string& folder, const LockWait& how) : folder_(folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0)
    throw Error(folder, std::string("cannot open the output folder: ") + std::strerror(errno));
  // Polled rather than blocking, so that the caller can give up (and the
  // window keep its events going) while it waits.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because close may overwrite errno before the message is built.
    const int error = errno;
    // A signal cut the call short, which says nothing about the lock: try again without a pause.
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || !how.wait) {
      ::close(fd_);
      throw Error(folder, error == EWOULDBLOCK ? "another conversion is writing into this folder"
                                               : std::string("cannot lock the output folder: ") +
                                                     std::strerror(error));
    }
    try {
      if (how.waiting) how.waiting();
    } catch (...) {
      ::close(fd_);
      throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

bool FolderLock::StillThere() const {
  struct stat locked, named;
  // The link count rules out a removed folder; device and inode together rule out a new one made
  // under the same name.
  return ::fstat(fd_, &locked) == 0 && locked.st_nlink > 0 &&
         ::stat(folder_.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
         named.st_ino == locked.st_ino;
}

void FolderLock::SyncEntries() const {
  if (::fsync(fd_) != 0) {
    throw Error(folder_,
                std::string("cannot make the output folder durable: ") + std::strerror(errno));
  }
}

}  // namespace bmp2pyr
