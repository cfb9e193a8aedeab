/*
 * Each answer comes from one system call, and a call that fails for whatever reason reads as
 * false.
 */
#include "platform/file_status.h"

#include <sys/stat.h>

namespace bmp2pyr {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace bmp2pyr
