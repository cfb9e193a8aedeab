// libFuzzer target: the GeoTIFF tags of any file, read through libtiff and
// libgeotiff, give a usable transform, a reason, or nothing at all.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "georef/geotiff_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes a path: the bytes go into a file that lives in memory.
  const int fd = ::memfd_create("geotiff", 0);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const bmp2pyr::GeoTiffReading r = bmp2pyr::ReadGeoTiffKeys(path, 0);
  ::close(fd);
  if (r.transform && !r.transform->Usable()) std::abort();
  if (r.system && !r.transform) std::abort();
  if (!r.present && (r.transform || r.system)) std::abort();
  return 0;
}
