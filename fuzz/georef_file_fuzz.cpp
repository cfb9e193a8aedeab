// libFuzzer target: any text read as a pyramid's georef.json is refused with
// a reason, or is a georeference that its own file text reads back to.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "georef/georef_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const auto kept = bmp2pyr::ParseGeorefFile(text, problem);
  if (kept.has_value() == !problem.empty()) std::abort();
  if (!kept) return 0;
  const std::string written = bmp2pyr::GeorefFileText(*kept, {{1, 1, kept->width, kept->height}});
  std::string again;
  const auto back = bmp2pyr::ParseGeorefFile(written, again);
  if (!back || !(*back == *kept)) std::abort();
  return 0;
}
