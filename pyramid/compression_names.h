#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "pyramid/level_format.h"

namespace bmp2pyr {

// A compression kind and the word the window and pyrtool name it by.
struct CompressionName {
  std::string_view name;
  Compression kind;
};

// Every kind, in the order the window's choice lists them.
inline constexpr std::array<CompressionName, 4> kCompressionNames{{
    {"jpeg", Compression::kJpeg},
    {"lzw", Compression::kLzw},
    {"rle", Compression::kRle},
    {"select", Compression::kSelect},
}};

// The kind `name` names, matched exactly (case included); nothing for any
// other word.
constexpr std::optional<Compression> CompressionNamed(std::string_view name) {
  for (const CompressionName& c : kCompressionNames) {
    if (c.name == name) return c.kind;
  }
  return std::nullopt;
}

}  // namespace bmp2pyr
