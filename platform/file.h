#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bmp2pyr {

// An open POSIX file descriptor, closed when the object goes. Offsets are
// 64-bit throughout. Every failure throws Error naming the file.
//
// A handle offers only what it was opened for, as the kinds below say: a
// file opened for writing has no read, so reading back a file opened
// write-only is refused by the compiler, not by EBADF at run time.
class FileHandle {
 public:
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, still owned by this object: for a library that must
  // read the very file that was opened and checked, not reopen its path.
  int descriptor() const { return fd_; }
  // The name messages use.
  const std::string& path() const { return path_; }
  uint64_t Size() const;
  // Closes now so that a failing close is reported; the destructor ignores it.
  void Close();

 protected:
  FileHandle() = default;
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // The operations, made public by the kinds that may do them.
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  void ReadExactAt(uint64_t offset, std::span<uint8_t> out) const;
  void AdviseWillNeed(uint64_t offset, uint64_t length) const;
  void WriteAll(std::span<const uint8_t> bytes);
  void WriteAllAt(uint64_t offset, std::span<const uint8_t> bytes);
  void Sync();
  void SyncData();

 private:
  int fd_ = -1;
  std::string path_;
};

// A file opened for reading only.
class ReadableFile : public FileHandle {
 public:
  ReadableFile() = default;
  // Refuses anything but a regular file ("not a regular file (a FIFO)").
  static ReadableFile Open(const std::string& path);

  // Reads up to out.size() bytes at offset; returns how many were read.
  using FileHandle::ReadAt;
  // Reads exactly out.size() bytes at offset; a short read throws
  // "<path>: truncated ...".
  using FileHandle::ReadExactAt;
  // Tells the kernel these bytes will be read soon, so it can start fetching
  // them now. Only a hint: nothing is reported.
  using FileHandle::AdviseWillNeed;

 private:
  ReadableFile(int fd, std::string path) : FileHandle(fd, std::move(path)) {}
};

// A file opened for writing only.
class WritableFile : public FileHandle {
 public:
  WritableFile() = default;
  WritableFile(WritableFile&&) noexcept = default;
  WritableFile& operator=(WritableFile&&) noexcept = default;
  virtual ~WritableFile() = default;  // a ReadWriteFile may be held as one

  // Creates a file that must not exist yet (O_EXCL). Messages about it
  // name `shown_name` when given (a temporary file's final name).
  static WritableFile CreateExclusive(const std::string& path, const std::string& shown_name = {});
  // As CreateExclusive, but a file that cannot be created gives nothing and
  // the errno value in `error`, for callers that word the failure themselves.
  static std::optional<WritableFile> TryCreateExclusive(const std::string& path,
                                                        const std::string& shown_name, int& error);
  // Creates or truncates a file.
  static WritableFile CreateOrTruncate(const std::string& path);

  using FileHandle::WriteAll;
  using FileHandle::WriteAllAt;
  // Makes the written bytes durable (fsync).
  using FileHandle::Sync;
  // Makes the written bytes and the size durable, not times (fdatasync).
  using FileHandle::SyncData;

 protected:
  WritableFile(int fd, std::string path) : FileHandle(fd, std::move(path)) {}
};

// A new file opened for writing and reading back what was written: for
// the one writer that looks at its own earlier bytes (an archive storing
// identical tiles once).
class ReadWriteFile : public WritableFile {
 public:
  ReadWriteFile() = default;
  // As WritableFile's, opened for reading too.
  static std::optional<ReadWriteFile> TryCreateExclusive(const std::string& path,
                                                         const std::string& shown_name, int& error);

  using FileHandle::ReadAt;
  using FileHandle::ReadExactAt;

 private:
  ReadWriteFile(int fd, std::string path) : WritableFile(fd, std::move(path)) {}
};

// The whole file in one read. Returns false, leaving out empty, when the file
// cannot be opened or read; readers of optional files treat that as empty.
bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// Collects small writes into large ones. Tracks the file offset it has
// reached, so a writer can record where each piece ended.
class BufferedWriter {
 public:
  explicit BufferedWriter(WritableFile& file, size_t capacity = size_t{1} << 20);
  void Write(std::span<const uint8_t> bytes);
  void Flush();
  uint64_t offset() const { return offset_; }

 private:
  WritableFile& file_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
  uint64_t offset_ = 0;
};

}  // namespace bmp2pyr
