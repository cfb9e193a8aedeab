#pragma once

#include <string>
#include <string_view>

namespace bmp2pyr {

// The dataset's file names, each appended as it stands to the folder (which
// has no trailing '/'; "" is the root folder).
inline constexpr std::string_view kStructFile = "/struct.dat";
inline constexpr std::string_view kMetFile = "/met.dat";
inline constexpr std::string_view kPanNumFile = "/pan_num.dat";
inline constexpr std::string_view kSemFile = "/sem.dat";
inline constexpr std::string_view kSem2File = "/sem2.dat";
inline constexpr std::string_view kNdpsFile = "/ndps.dat";

inline std::string DatasetFilePath(const std::string& folder, std::string_view file) {
  std::string path = folder;
  path += file;
  return path;
}

}  // namespace bmp2pyr
