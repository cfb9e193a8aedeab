/*
 * Wraps POSIX descriptors so that each has one owner and each failed operation becomes an Error
 * carrying the file's name. Opening goes through small helpers that retry on EINTR, and the read
 * and write loops carry on after partial transfers, so callers see either the whole result or an
 * exception, except where ReadAt stops at the end of the file. BufferedWriter sits on top and
 * gathers small writes before handing them to WriteAll.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// Reads errno, so a caller must not run anything that may change it between the failing call and
// this one; where cleanup comes first, the value is saved and put back.
[[noreturn]] void ThrowErrno(const std::string& path, const char* what) {
  throw Error(path, std::string(what) + ": " + std::strerror(errno));
}

// open(2), again when a signal interrupts it; -1 with errno set on failure.
int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenOrThrow(const std::string& path, int flags, const char* what) {
  const int fd = OpenRetrying(path, flags);
  if (fd < 0) ThrowErrno(path, what);
  return fd;
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

ReadableFile ReadableFile::Open(const std::string& path) {
  auto refuse = [&](mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "something else";
    throw Error(path, std::string("not a regular file (") + kind + ")");
  };
  struct stat st;
  // O_NONBLOCK: opening a FIFO with no writer would wait for one forever.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // Opening a socket by path fails, so its kind has to come from stat. That call may change
    // errno, which is why the open's own value is kept and restored for the general message.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse(st.st_mode);  // a socket
    errno = error;
    ThrowErrno(path, "cannot open");
  }
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    ThrowErrno(path, "cannot open");
  }
  // The kind is checked on the open descriptor rather than the path, so the file that was checked
  // is the one that will be read, even if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse(st.st_mode);
  }
  // Regular files never block; reads should not see EAGAIN all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return ReadableFile(fd, path);
}

WritableFile WritableFile::CreateExclusive(const std::string& path, const std::string& shown_name) {
  return WritableFile(OpenOrThrow(path, O_WRONLY | O_CREAT | O_EXCL, "cannot create file"),
                      shown_name.empty() ? path : shown_name);
}

// Sets `error` only on failure; after a success it still holds whatever the caller had in it.
std::optional<WritableFile> WritableFile::TryCreateExclusive(const std::string& path,
                                                             const std::string& shown_name,
                                                             int& error) {
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  return WritableFile(fd, shown_name.empty() ? path : shown_name);
}

std::optional<ReadWriteFile> ReadWriteFile::TryCreateExclusive(const std::string& path,
                                                               const std::string& shown_name,
                                                               int& error) {
  const int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  return ReadWriteFile(fd, shown_name.empty() ? path : shown_name);
}

WritableFile WritableFile::CreateOrTruncate(const std::string& path) {
  return WritableFile(OpenOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC, "cannot create file"), path);
}

uint64_t FileHandle::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) ThrowErrno(path_, "cannot read size");
  return static_cast<uint64_t>(st.st_size);
}

// Loops because pread may return fewer bytes than asked; only 0, the end of the file, ends it
// early. For a 100-byte file, 20 bytes asked at offset 90 give 10, then 0, so the result is 10.
size_t FileHandle::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(path_, "read error");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void FileHandle::AdviseWillNeed(uint64_t offset, uint64_t length) const {
  // Linux reads ahead at most max(the device's read-ahead window, its
  // largest request) per call, 1280 KiB or more on common disks, so a large
  // range is asked for in pieces below that: then they are all on their way
  // at once.
  constexpr uint64_t kPiece = uint64_t{1024} << 10;
  // The last piece is cut to what remains: 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB. A length
  // of 0 asks for nothing.
  for (uint64_t at = 0; at < length; at += kPiece) {
    ::posix_fadvise(fd_, static_cast<off_t>(offset + at),
                    static_cast<off_t>(std::min(kPiece, length - at)), POSIX_FADV_WILLNEED);
  }
}

void FileHandle::Sync() {
  if (::fsync(fd_) != 0) ThrowErrno(path_, "cannot write");
}

void FileHandle::SyncData() {
  if (::fdatasync(fd_) != 0) ThrowErrno(path_, "cannot write");
}

void FileHandle::ReadExactAt(uint64_t offset, std::span<uint8_t> out) const {
  if (ReadAt(offset, out) != out.size()) {
    throw Error(path_, "truncated: expected " + std::to_string(out.size()) + " bytes at offset " +
                           std::to_string(offset));
  }
}

// Writes at the descriptor's own position and moves it on, so successive calls append to each
// other. After a throw, part of the bytes may already be in the file.
void FileHandle::WriteAll(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(path_, "write error");
    }
    done += static_cast<size_t>(n);
  }
}

// pwrite leaves the descriptor's position alone, so these writes do not shift where the next
// WriteAll goes.
void FileHandle::WriteAllAt(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(path_, "write error");
    }
    done += static_cast<size_t>(n);
  }
}

void FileHandle::Close() {
  if (fd_ < 0) return;
  // The descriptor is given up before the close, so a failing close is not repeated by the
  // destructor, when the number may already belong to another file. For the same reason EINTR is
  // not retried: Linux has released the descriptor by then.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) ThrowErrno(path_, "write error");
}

bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  try {
    ReadableFile file = ReadableFile::Open(path);
    out.resize(file.Size());
    // The size is only a first estimate: if the file shrank after it was taken, the second resize
    // drops the tail that was not read.
    out.resize(file.ReadAt(0, out));
    return true;
  } catch (const Error&) {
    out.clear();
    return false;
  }
}

BufferedWriter::BufferedWriter(WritableFile& file, size_t capacity)
    : file_(file), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

// With a capacity of 10 and 6 bytes held, a write of 5 flushes the 6 and buffers the 5, while a
// write of 12 flushes and then goes straight to the file. Flushing first keeps the bytes in order.
// The offset counts bytes as they are accepted, so it can run ahead of what the file holds.
void BufferedWriter::Write(std::span<const uint8_t> bytes) {
  offset_ += bytes.size();
  if (buffer_.size() + bytes.size() > capacity_) {
    Flush();
    if (bytes.size() >= capacity_) {
      file_.WriteAll(bytes);
      return;
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Must be called after the last Write, since destroying the writer does not write out what is
// still buffered. Clearing keeps the vector's storage, so the memory reserved at construction is
// used again.
void BufferedWriter::Flush() {
  if (buffer_.empty()) return;
  file_.WriteAll(buffer_);
  buffer_.clear();
}

}  // namespace bmp2pyr
