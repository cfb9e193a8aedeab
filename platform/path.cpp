/*
 * Handles paths as plain text; only MakeAbsolute asks the system anything, namely the current
 * folder. The root folder is the empty string here, which lets PathIn strip the slashes and add
 * exactly one: "/" and "x" give "/x".
 */
#include "platform/path.h"

#include <filesystem>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

constexpr char kNoFolder[] = "no folder in this path";

}  // namespace

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) throw Error(path, kNoFolder);
  return path.substr(0, slash);
}

bool IsNoFolderError(const Error& e) {
  return e.detail() == kNoFolder && e.file().find('/') == std::string::npos;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string PathIn(const std::string& folder, const std::string& name) {
  return WithoutTrailingSlashes(folder) + "/" + name;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // High half first: byte 0x1B gives \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string MakeAbsolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  // Dots are resolved in the text alone, without following links: in /a, "../b" becomes "/b".
  return (std::filesystem::current_path() / path).lexically_normal().string();
}

}  // namespace bmp2pyr
