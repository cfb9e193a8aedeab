/*
 * Turns the system's mount table into a list of drives and finds the one a folder lies on.
 * ReadDrives passes the text of /proc/mounts to RealMountPoints, which filters it line by line,
 * and then drops entries that are not folders. DriveOf searches such a list for the longest
 * matching ancestor. "/" is in the list from the start and is also DriveOf's fallback, so neither
 * comes back empty.
 */
#include "app/mounts.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bmp2pyr::app {
namespace {

constexpr std::array<std::string_view, 24> kPseudoTypes{
    "proc",     "sysfs",      "tmpfs",    "devtmpfs", "devpts", "cgroup",
    "cgroup2",  "securityfs", "debugfs",  "tracefs",  "mqueue", "hugetlbfs",
    "pstore",   "bpf",        "configfs", "fusectl",  "autofs", "binfmt_misc",
    "efivarfs", "rpc_pipefs", "nsfs",     "overlay",  "ramfs",  "squashfs"};

// Real file systems whose device field is not a path.
constexpr std::array<std::string_view, 10> kDevicelessTypes{
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "virtiofs", "zfs", "ceph"};

template <size_t N>
bool IsOneOf(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// /proc/mounts writes space, tab, newline and backslash as "\ooo".
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash; a shorter tail is copied as it
    // stands. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      // Moves to the last digit; the loop's own step then leaves the escape.
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> RealMountPoints(std::string_view proc_mounts) {
  // Entered before any filtering, so a root of type overlay is kept although that type is rejected
  // below.
  std::vector<std::string> drives{"/"};
  std::istringstream lines{std::string(proc_mounts)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    if (!(fields >> device >> mount_point >> type)) continue;
    if (IsOneOf(kPseudoTypes, type)) continue;
    if (device.empty() || (device[0] != '/' && !IsOneOf(kDevicelessTypes, type))) continue;
    // Decoding waits until the fields are split; a space decoded earlier would cut the mount point
    // in two.
    mount_point = Unescape(mount_point);
    if (mount_point.empty() || mount_point[0] != '/') continue;
    if (std::find(drives.begin(), drives.end(), mount_point) == drives.end()) {
      drives.push_back(mount_point);
    }
  }
  return drives;
}

std::vector<std::string> ReadDrives() {
  std::ifstream in("/proc/mounts");
  if (!in) return {"/"};
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::string> drives = RealMountPoints(text.str());
  std::erase_if(drives, [](const std::string& d) {
    // With an error code, a mount point that cannot be examined is dropped instead of throwing.
    std::error_code ec;
    return d != "/" && !std::filesystem::is_directory(d, ec);
  });
  return drives;
}

std::string DriveOf(const std::vector<std::string>& drives, const std::string& folder) {
  std::string best = "/";
  for (const std::string& d : drives) {
    // The character after the prefix must be '/', or "/home" would claim "/homework". "/" is
    // tested apart because the character after it in "/home" is 'h'.
    const bool contains =
        d == "/" || folder == d || (folder.starts_with(d) && folder[d.size()] == '/');
    if (contains && d.size() > best.size()) best = d;
  }
  return best;
}

}  // namespace bmp2pyr::app
