#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace bmp2pyr {

// What libtiff says about one open file. Its handlers are installed on the
// handle (not process-wide), so files read on different threads keep their
// own words; warnings are dropped, the last error is kept for the message,
// and nothing is printed.
class TiffMessages {
 public:
  TiffMessages() = default;
  TiffMessages(const TiffMessages&) = delete;
  TiffMessages& operator=(const TiffMessages&) = delete;

  // Opens the file `fd` is open on (named `path` in messages) for reading
  // with these handlers, or returns null (the reason is then in
  // lastError()). libtiff reads exactly the file the caller checked, never
  // whatever the path names by then, through positional reads with a file
  // position of this object's own: several handles on one descriptor can be
  // read on different threads at once. `fd` is borrowed: it must stay open
  // until the handle is closed, and this object must outlive the handle.
  // Memory mapping is off: mapped pages of a multi-gigabyte file would
  // count in the process's resident memory.
  TIFF* Open(int fd, const std::string& path);

  // libtiff's words for the last error since Clear(), "" when none.
  const char* lastError() const { return last_; }
  void Clear() {
    last_[0] = '\0';
    damage_[0] = '\0';
  }

  // libjpeg's words when, since Clear(), it warned that the data of a JPEG
  // strip or tile is damaged ("Premature end of JPEG file", "Corrupt JPEG
  // data ..."); libtiff passes those on as warnings and returns the strip
  // whole, its missing rows made up. "" when none.
  const char* damage() const { return damage_; }

  // Error "<path>: TIFF: <libtiff's last error, or `fallback`>".
  [[noreturn]] void Fail(const std::string& path, const std::string& fallback) const;

 private:
  static int OnError(TIFF*, void* user, const char* module, const char* format, va_list args);
  static int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args);
  static tmsize_t ReadProc(thandle_t self, void* buffer, tmsize_t size);
  static toff_t SeekProc(thandle_t self, toff_t offset, int whence);
  static toff_t SizeProc(thandle_t self);

  int fd_ = -1;            // borrowed
  uint64_t position_ = 0;  // libtiff's file position on fd_

  // A fixed buffer: the handler runs inside libtiff's frames, where nothing
  // may throw (a std::string could, on allocation).
  char last_[512] = {};
  char damage_[512] = {};
};

}  // namespace bmp2pyr
