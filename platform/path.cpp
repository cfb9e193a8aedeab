#include "platform/path.h"

#include <filesystem>

#include "platform/error.h"

namespace bmp2pyr {

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) throw Error("Range check error");
  return path.substr(0, slash);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string PathIn(const std::string& folder, const std::string& name) {
  return WithoutTrailingSlashes(folder) + "/" + name;
}

std::string LevelFileName(const std::string& folder, int level) {
  return PathIn(folder, std::to_string(level) + ".pyr");
}

std::string MakeAbsolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return (std::filesystem::current_path() / path).lexically_normal().string();
}

}  // namespace bmp2pyr
