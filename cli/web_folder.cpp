/*
 * Picks the web folder at run time: the installed one if it exists, else the path compiled in.
 */
#include <filesystem>
#include <string>

#include "cli/command.h"

#ifndef BMP2PYR_WEB_DIR
#define BMP2PYR_WEB_DIR ""
#endif

namespace bmp2pyr::cli {

std::string WebFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // An executable at /usr/bin/tool gives /usr/share/bmp2pyr/web.
    const auto installed = exe.parent_path().parent_path() / "share/bmp2pyr/web";
    if (std::filesystem::is_directory(installed, ec)) return installed.string();
  }
  return BMP2PYR_WEB_DIR;
}

}  // namespace bmp2pyr::cli
