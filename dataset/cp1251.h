#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace bmp2pyr {

// Decodes code page 1251 (the 8-bit Cyrillic code page of the dataset's
// texts) to UTF-8. Bytes below 0x80 are ASCII; 0x98, which the code page
// leaves unassigned, becomes U+FFFD. The result is always valid UTF-8.
std::string Cp1251ToUtf8(std::span<const uint8_t> bytes);

}  // namespace bmp2pyr
