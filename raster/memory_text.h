#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace bmp2pyr {

// A memory size as a user reads it: "57 MiB" below a GiB (rounded up, so a
// small need never reads as 0), "3.4 GiB" from there on.
inline std::string MemoryText(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  char text[32];
  if (bytes < kGiB) {
    std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>((bytes + kMiB - 1) / kMiB));
  } else {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  }
  return text;
}

}  // namespace bmp2pyr
