#pragma once

#include <string>

namespace bmp2pyr {

// True when something of any kind is at `path`; a symbolic link counts
// itself, whether or not it leads anywhere (lstat).
bool Exists(const std::string& path);

// True when `path` is a folder or a symbolic link to one (stat).
bool IsFolder(const std::string& path);

}  // namespace bmp2pyr
