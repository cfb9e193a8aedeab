/*
 * Builds an export in a hidden folder beside its target and puts it under the target's name in one
 * rename, so a reader of that name meets the old export or the finished new one. The constructor
 * vets the target and makes the staging folder, MakeFolder and WriteFile fill it, and Commit syncs
 * and renames it. Without a Commit that got as far as the rename, the destructor deletes the
 * staging and the target stays as it was.
 */
#include "export/staged_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;

std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StagingPrefix(const std::string& target) {
  std::string prefix(1, '.');
  prefix += LastName(target);
  prefix += ".export-";
  return prefix;
}

// Stagings of this target that a killed run left: their process is gone.
void RemoveDeadStagings(const std::string& parent, const std::string& prefix) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // The rest of the name must be a bare pid: for target "map", ".map.export-412" goes on to the
    // check below, ".map.export-412b" is left alone.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only probes. A failure other than ESRCH, such as EPERM, means the process exists,
    // so its folder stays. Our own pid counts as gone because this runs before the constructor's
    // mkdir, which a leftover of that name would make fail.
    if (pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH)) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

void SyncPath(const std::string& path, bool whole_file_system) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error(path, std::string("cannot open: ") + strerror(errno));
  // One syncfs makes every staged file durable: cheaper than an fsync per
  // tile of a folder of tens of thousands.
  const int rc = whole_file_system ? syncfs(fd) : fsync(fd);
  // close may overwrite errno, so the sync's value is kept for the message.
  const int saved = errno;
  close(fd);
  if (rc != 0) throw Error(path, std::string("cannot sync: ") + strerror(saved));
}

}  // namespace

StagedFolder::StagedFolder(std::string target, const ExportEntries& ours)
    : target_(WithoutTrailingSlashes(std::move(target))) {
  RefuseFolderNotAnExport(target_, ours);
  const std::string parent = FolderOfPath(target_).empty() ? "/" : FolderOfPath(target_);
  fs::create_directories(parent);
  RemoveDeadStagings(parent, StagingPrefix(target_));
  // A sibling of the target, since a rename cannot cross file systems.
  staging_ = PathIn(parent, StagingPrefix(target_) + std::to_string(getpid()));
  if (mkdir(staging_.c_str(), 0755) != 0) {
    throw Error(target_, std::string("cannot make a staging folder: ") + strerror(errno));
  }
  // A constructor that throws gets no destructor call, so the folder is removed here.
  try {
    WriteFile(kExportMarkerName, kExportMarkerText);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
    throw;
  }
}

StagedFolder::~StagedFolder() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

void StagedFolder::MakeFolder(const std::string& relative) {
  fs::create_directories(PathIn(staging_, relative));
}

void StagedFolder::WriteFile(const std::string& relative, std::span<const uint8_t> bytes) {
  WritableFile file =
      WritableFile::CreateExclusive(PathIn(staging_, relative), PathIn(target_, relative));
  file.WriteAll(bytes);
  file.Close();
}

void StagedFolder::WriteFile(const std::string& relative, std::string_view text) {
  WriteFile(relative,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void StagedFolder::Commit() {
  // Contents reach the disk before the rename; otherwise a crash could leave the target's name on
  // incomplete files.
  SyncPath(staging_, true);
  const std::string parent = FolderOfPath(target_).empty() ? "/" : FolderOfPath(target_);
  if (renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
    committed_ = true;
  } else if (errno == EEXIST) {
    // The old export and the new swap names in one step; the old one, now
    // under the staging name, goes after.
    if (renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
      throw Error(target_, std::string("cannot put the export in place: ") + strerror(errno));
    }
    // Set before the cleanup and the last sync: from here the export is in place, even if that
    // sync throws.
    committed_ = true;
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  } else {
    throw Error(target_, std::string("cannot put the export in place: ") + strerror(errno));
  }
  // The rename itself is an entry in the parent folder, so it needs its own sync.
  SyncPath(parent, false);
}

}  // namespace bmp2pyr
