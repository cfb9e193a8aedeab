/*
 * Parses a hex colour, splits a colour into its bytes and checks an option's text; the validator
 * calls the parser, so both take the same spellings.
 */
#include <cstdlib>
#include <string>

#include "cli/command.h"

namespace bmp2pyr::cli {

std::optional<uint32_t> ParseColour(const std::string& text) {
  const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (digits.size() != 6 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  // The test above is needed because strtoul alone would also take a sign, leading blanks or a 0x
  // prefix.
  return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

void ColourBytes(uint32_t colour, uint8_t (&rgb)[3]) {
  rgb[0] = static_cast<uint8_t>(colour >> 16);
  rgb[1] = static_cast<uint8_t>(colour >> 8);
  rgb[2] = static_cast<uint8_t>(colour);
}

CLI::Validator ColourValidator() {
  return CLI::Validator(
      [](const std::string& text) {
        return ParseColour(text) ? std::string()
                                 : "not a colour RRGGBB (six hex digits, e.g. FFFFFF)";
      },
      "RRGGBB");
}

}  // namespace bmp2pyr::cli
