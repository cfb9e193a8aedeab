#pragma once

#include <stdexcept>
#include <string>

namespace bmp2pyr {

// The one error type of the core. Its message is meant for the user as it
// stands: "file: detail" when it is about a file, else "what: detail". The
// window and pyrtool catch it at the command boundary and show it. The file
// travels as a field too, so that no caller parses the message to learn it.
class Error : public std::runtime_error {
 public:
  // An error about no file in particular.
  explicit Error(const std::string& message) : std::runtime_error(message), detail_(message) {}
  // An error about `file`; the message is "file: detail".
  Error(std::string file, std::string detail)
      : std::runtime_error(file + ": " + detail),
        file_(std::move(file)),
        detail_(std::move(detail)) {}

  // The file the error is about; empty when none.
  const std::string& file() const { return file_; }
  // The message without the file: what went wrong with it.
  const std::string& detail() const { return detail_; }

 private:
  std::string file_;
  std::string detail_;
};

}  // namespace bmp2pyr
