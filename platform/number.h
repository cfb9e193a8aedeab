#pragma once

#include <cstdint>
#include <string_view>

namespace bmp2pyr {

// Reads a settings text as a number by the leading-integer rule of atol:
// leading white space (space, \t, \n, \v, \f, \r) is skipped, one optional
// sign, then decimal digits up to the first non-digit. No digit gives 0; there
// is never an error. Digits beyond the 32-bit range saturate at its ends.
int32_t ReadNumber(std::string_view text);

}  // namespace bmp2pyr
