// libFuzzer target: any text read as a source record either is refused or
// is exactly the text its record writes back, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pyramid/source_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<bmp2pyr::SourceRecord> record = bmp2pyr::ParseSourceRecord(text);
  if (record && bmp2pyr::SourceRecordText(*record) != text) std::abort();
  return 0;
}
