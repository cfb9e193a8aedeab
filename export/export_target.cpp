/*
 * Keeps an export from overwriting files that are not its own. RefuseTargetInPyramid rejects a
 * target that is, or would become, a file of the pyramid, comparing device and inode instead of
 * path text so that different spellings of a path still match. RefuseFolderNotAnExport walks an
 * existing folder and rejects it at the first entry the caller's callback does not recognise. Both
 * only look at the file system and refuse by throwing Error.
 */
#include "export/export_target.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/commit_record.h"
#include "platform/error.h"
#include "platform/path.h"
#include "pyramid/level_format.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;

// Inode numbers repeat across devices, so it takes both to tell one file from another.
struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

// follow chooses whether a symbolic link stands for its destination or for itself. Any failed
// lookup gives nullopt, not just a missing file.
std::optional<Identity> IdentityOf(const std::string& path, bool follow) {
  struct stat st;
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

bool IsPyramidEntry(const std::string& name) {
  return IsPyramidFileName(name) ||
         IsStagingName(name, [](std::string_view n) { return IsPyramidFileName(n); });
}

}  // namespace

std::string TargetFolder(const std::string& target) {
  const std::string trimmed = WithoutTrailingSlashes(target);
  const size_t slash = trimmed.rfind('/');
  // "map.dzi" gives ".", "/map" gives "/" and "out/map" gives "out".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

void RefuseTargetInPyramid(const std::string& pyramid_folder, const std::string& target) {
  const std::string trimmed = WithoutTrailingSlashes(target);
  const std::string parent = TargetFolder(trimmed);
  // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
  const std::string name = trimmed.substr(trimmed.rfind('/') + 1);
  const std::optional<Identity> pyramid = IdentityOf(pyramid_folder, true);
  // Catches a target that need not exist yet but would land in the pyramid's folder under one of
  // its names. pyramid is tested first because two failed lookups would compare equal.
  if (pyramid && IdentityOf(parent, true) == pyramid && IsPyramidEntry(name)) {
    throw Error(trimmed, "is a file of the pyramid being exported; write the export elsewhere");
  }
  // Links are not followed here or in the loop, so entries are compared as themselves: a hard link
  // elsewhere to a pyramid file shares its inode and is found.
  const std::optional<Identity> existing = IdentityOf(trimmed, false);
  if (!existing) return;
  std::error_code ec;
  for (fs::directory_iterator it(pyramid_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (IsPyramidEntry(entry) && IdentityOf(it->path().string(), false) == existing) {
      throw Error(trimmed, "is " + it->path().string() +
                               ", a file of the pyramid being exported; write the export "
                               "elsewhere");
    }
  }
}

void RefuseFolderNotAnExport(const std::string& target, const ExportEntries& ours) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!fs::exists(status)) return;
  if (!fs::is_directory(status)) throw Error(target, "exists and is not a folder");
  if (fs::is_empty(target, ec)) return;
  const auto refuse = [&](const std::string& why) {
    throw Error(target, why + "; name an empty or new folder, or an earlier export");
  };
  // symlink_status does not follow links, so a marker that is a symbolic link does not count.
  if (!fs::is_regular_file(fs::symlink_status(PathIn(target, kExportMarkerName), ec))) {
    refuse("is not an export's folder (it has no " + std::string(kExportMarkerName) + ")");
  }
  for (fs::recursive_directory_iterator it(target, fs::directory_options::none, ec), end; it != end;
       it.increment(ec)) {
    if (ec) refuse("cannot be read to the bottom: " + ec.message());
    const std::string relative = fs::relative(it->path(), target).generic_string();
    const fs::file_status entry = it->symlink_status();
    const bool folder = fs::is_directory(entry);
    if (relative == kExportMarkerName) continue;
    // Links, sockets and the like are refused whatever their names; only regular files and folders
    // are put to ours.
    if (fs::is_symlink(entry) || (!folder && !fs::is_regular_file(entry)) ||
        !ours(relative, folder)) {
      refuse("holds " + Printable(relative) + ", which an export does not write");
    }
  }
  // A failed step turns the iterator into the end iterator, which leaves the loop without a
  // refusal, so the error has to be checked again here.
  if (ec) refuse("cannot be read to the bottom: " + ec.message());
}

}  // namespace bmp2pyr
