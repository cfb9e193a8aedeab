#include "raster/tiff_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    if (words.find(harmless) != std::string_view::npos) return 1;
  }
  std::snprintf(self->damage_, sizeof self->damage_, "%s", text);
  return 1;
}

TIFF* TiffMessages::Open(int fd, const std::string& path) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw Error(path, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffMessages::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffMessages::OnWarning, this);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
  Clear();
  // TIFFClose closes the descriptor it was given: hand it a copy.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    const std::string reason = std::strerror(errno);
    TIFFOpenOptionsFree(options);
    throw Error(path + ": cannot open: " + reason);
  }
  TIFF* tiff = TIFFFdOpenExt(own, path.c_str(), "rm", options);
  TIFFOpenOptionsFree(options);
  if (!tiff) ::close(own);  // a failed open leaves the descriptor to us
  return tiff;
}

void TiffMessages::Fail(const std::string& path, const std::string& fallback) const {
  throw Error(path, "TIFF: " + (last_[0] ? std::string(last_) : fallback));
}

}  // namespace bmp2pyr
