#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bmp2pyr {

// An open POSIX file descriptor, closed when the object goes. Offsets are
// 64-bit throughout. Every failure throws Error naming the file.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static File OpenRead(const std::string& path);
  // Creates a file that must not exist yet (O_EXCL), for writing. Messages
  // about it name `shown_name` when given (a temporary file's final name).
  static File CreateExclusive(const std::string& path, const std::string& shown_name = {});
  // As CreateExclusive, but a file that cannot be created gives nothing and
  // the errno value in `error`, for callers that word the failure themselves.
  static std::optional<File> TryCreateExclusive(const std::string& path,
                                                const std::string& shown_name, int& error);
  // Creates or truncates a file for writing.
  static File CreateOrTruncate(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, still owned by this object: for a library that must
  // read the very file that was opened and checked, not reopen its path.
  int descriptor() const { return fd_; }
  // The name messages use.
  const std::string& path() const { return path_; }
  uint64_t Size() const;

  // Reads exactly out.size() bytes at offset; a short read throws
  // "<path>: truncated ...".
  void ReadExactAt(uint64_t offset, std::span<uint8_t> out) const;
  // Reads up to out.size() bytes at offset; returns how many were read.
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  // Tells the kernel these bytes will be read soon, so it can start fetching
  // them now. Only a hint: nothing is reported.
  void AdviseWillNeed(uint64_t offset, uint64_t length) const;
  void WriteAll(std::span<const uint8_t> bytes);
  void WriteAllAt(uint64_t offset, std::span<const uint8_t> bytes);
  // Makes the written bytes durable (fsync).
  void Sync();
  // Makes the written bytes and the size durable, not times (fdatasync).
  void SyncData();
  // Closes now so that a failing close is reported; the destructor ignores it.
  void Close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The whole file in one read. Returns false, leaving out empty, when the file
// cannot be opened or read; readers of optional files treat that as empty.
bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// Collects small writes into large ones. Tracks the file offset it has
// reached, so a writer can record where each piece ended.
class BufferedWriter {
 public:
  explicit BufferedWriter(File& file, size_t capacity = size_t{1} << 20);
  void Write(std::span<const uint8_t> bytes);
  void Flush();
  uint64_t offset() const { return offset_; }

 private:
  File& file_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
  uint64_t offset_ = 0;
};

}  // namespace bmp2pyr
