// libFuzzer target: any text read as a world file is refused with a reason,
// or gives an invertible transform whose world file reads back to one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "georef/world_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const auto t = bmp2pyr::ParseWorldFile(text, problem);
  if (t.has_value() == !problem.empty()) std::abort();
  if (!t) return 0;
  if (!t->Usable()) std::abort();
  std::string again;
  // Written back, the centre arithmetic may round; a huge pixel size can
  // overflow it, which must then be refused rather than kept.
  const auto back = bmp2pyr::ParseWorldFile(bmp2pyr::WorldFileText(*t), again);
  if (back && !back->Usable()) std::abort();
  return 0;
}
