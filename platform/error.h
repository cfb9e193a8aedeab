#pragma once

#include <stdexcept>
#include <string>

namespace bmp2pyr {

// The one error type of the core. Its message is meant for the user as it
// stands: "what: detail", naming the file where there is one. The window and
// pyrtool catch it at the command boundary and show it.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace bmp2pyr
