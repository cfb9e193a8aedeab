/*
 * Connects libtiff to one file descriptor and keeps what it says about that file. Open hands
 * libtiff a set of callbacks with this object as their user pointer; from then on reads, seeks and
 * size queries work on fd_ and position_, while errors land in last_ and warnings about lost
 * pixels in damage_. Both texts stay until Clear, so a caller clears before an operation and looks
 * at them after it. Fail turns the kept error into an exception.
 */
#include "raster/tiff_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// libtiff's own allocations (strip offset arrays, codec buffers) are capped
// too: a hostile directory cannot make it reserve gigabytes.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t{256} << 20;

}  // namespace

int TiffMessages::OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* self = static_cast<TiffMessages*>(user);
  int used = 0;
  if (module && *module) {
    used = std::snprintf(self->last_, sizeof self->last_, "%s: ", module);
    // snprintf returns the length it wanted, not the length it wrote. A prefix that failed or
    // filled the buffer is given up, and the message starts at 0; otherwise "TIFFReadDirectory: "
    // gives 19 and the message follows from last_[19].
    if (used < 0 || static_cast<size_t>(used) >= sizeof self->last_) used = 0;
  }
  std::vsnprintf(self->last_ + used, sizeof self->last_ - static_cast<size_t>(used), format, args);
  return 1;  // handled: libtiff's process-wide handler (stderr) is not called
}

int TiffMessages::OnWarning(TIFF*, void* user, const char* module, const char* format,
                            va_list args) {
  auto* self = static_cast<TiffMessages*>(user);
  // Only libjpeg's own warnings (libtiff's module "JPEGLib") and a strip
  // smaller than its tags say can mean lost pixels; others are dropped.
  const std::string_view from = module ? module : "";
  // The first damage since Clear is kept and later ones are dropped. Returning 1 also keeps a
  // dropped warning from libtiff's process-wide handler.
  if (self->damage_[0] || (from != "JPEGLib" && from != "JPEGPreDecode")) return 1;
  char text[sizeof self->damage_];
  std::vsnprintf(text, sizeof text, format, args);
  const std::string_view words = text;
  if (from == "JPEGPreDecode" &&
      words.find("Improper JPEG strip/tile size") == std::string_view::npos) {
    return 1;
  }
  // Markers libjpeg does not understand and stray bytes between them lose
  // no pixel.
  for (const std::string_view harmless : {"JFIF", "Adobe", "ICC", "extraneous bytes"}) {
    // Example: "Corrupt JPEG data: 3 extraneous bytes before marker 0xd9" ends here, although it
    // begins like a report of real damage.
    if (words.find(harmless) != std::string_view::npos) return 1;
  }
  std::snprintf(self->damage_, sizeof self->damage_, "%s", text);
  return 1;
}

tmsize_t TiffMessages::ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* self = static_cast<TiffMessages*>(handle);
  if (size < 0) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  tmsize_t done = 0;
  while (done < size) {
    // pread may deliver less than asked, so the loop goes on from out + done: a request for 100
    // bytes can arrive as 60 and then 40.
    const ssize_t got = ::pread(self->fd_, out + done, static_cast<size_t>(size - done),
                                static_cast<off_t>(self->position_ + static_cast<uint64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;  // the end of the file
    done += got;
  }
  self->position_ += static_cast<uint64_t>(done);
  return done;
}

toff_t TiffMessages::SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* self = static_cast<TiffMessages*>(handle);
  // libtiff passes a backward step as a wrapped unsigned offset.
  const auto step = static_cast<int64_t>(offset);
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(self->position_);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(SizeProc(handle));
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  // An absolute offset is used as the unsigned value it is; only the relative seeks below need the
  // signed step.
  if (whence == SEEK_SET) {
    self->position_ = offset;
    return offset;
  }
  // Refuses a target before the start or past INT64_MAX and leaves position_ alone. From position
  // 100, a step of -101 fails because 100 < 101, while -100 lands on 0.
  if ((step < 0 && base < -step) || (step > 0 && base > INT64_MAX - step)) {
    return static_cast<toff_t>(-1);
  }
  self->position_ = static_cast<uint64_t>(base + step);
  return self->position_;
}

toff_t TiffMessages::SizeProc(thandle_t handle) {
  struct stat st;
  if (::fstat(static_cast<TiffMessages*>(handle)->fd_, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

TIFF* TiffMessages::Open(int fd, const std::string& path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw Error(path, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffMessages::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffMessages::OnWarning, this);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
  Clear();
  // Set before the open call, because libtiff reads the header through ReadProc and SeekProc while
  // it opens.
  fd_ = fd;
  position_ = 0;
  const auto no_write = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
  const auto no_close = [](thandle_t) { return 0; };  // the descriptor is the caller's
  const auto no_map = [](thandle_t, void**, toff_t*) { return 0; };
  const auto no_unmap = [](thandle_t, void*, toff_t) {};
  TIFF* tiff = TIFFClientOpenExt(path.c_str(), "rm", this, &TiffMessages::ReadProc, no_write,
                                 &TiffMessages::SeekProc, no_close, &TiffMessages::SizeProc, no_map,
                                 no_unmap, options);
  // The handle has its own copy of the settings by now, so the options are freed whether the open
  // succeeded or not.
  TIFFOpenOptionsFree(options);
  return tiff;
}

void TiffMessages::Fail(const std::string& path, const std::string& fallback) const {
  throw Error(path, "TIFF: " + (last_[0] ? std::string(last_) : fallback));
}

}  // namespace bmp2pyr
