#include "platform/staged_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/error.h"
#include "platform/file_status.h"
#include "platform/path.h"

namespace bmp2pyr {
namespace {

void SyncFolder(const std::string& folder) {
  const std::string path = folder.empty() ? "/" : folder;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw Error(path, "cannot sync folder: " + reason);
  }
  ::close(fd);
}

}  // namespace

StagedOutput::StagedOutput(std::string folder, OutputNames outputs, const LockWait& how)
    : folder_(WithoutTrailingSlashes(std::move(folder))), outputs_(std::move(outputs)) {
  // "out/" and "out" are one folder; "" and "/" the root.
  if (folder_.empty()) folder_.push_back('/');
  // A writer that created the folder and failed removes it again, perhaps
  // while we waited for its lock: then make it anew.
  for (int attempt = 0;; ++attempt) {
    CreateFolders();
    try {
      lock_ = std::make_unique<FolderLock>(folder_, how);
    } catch (...) {
      RemoveCreatedFolders();
      throw;
    }
    if (lock_->StillThere() || attempt == 10) break;
    lock_.reset();
    created_folders_.clear();
  }
  try {
    repaired_ = RepairFolder(folder_, *lock_, outputs_);
  } catch (...) {
    RemoveCreatedFolders();
    throw;
  }
}

void StagedOutput::CreateFolders() {
  if (IsFolder(folder_)) return;
  if (Exists(folder_)) throw Error(folder_, "not a folder");
  // Create the missing folders from the outermost down, remembering each so
  // that a failed run can take them away again.
  std::vector<std::string> missing;
  for (std::filesystem::path p = folder_; !p.empty() && !Exists(p.string()); p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      created_folders_.push_back(*it);
      // The new entry is durable only once its parent is synced, as for a
      // rename: else a power cut could take the folder, and the pyramid
      // committed into it, away.
      try {
        SyncFolder(std::filesystem::path(*it).parent_path().string());
      } catch (...) {
        RemoveCreatedFolders();
        throw;
      }
    } else if (errno != EEXIST || !IsFolder(*it)) {
      // Another run creating the same folder at the same time is no error.
      const std::string reason = std::strerror(errno);
      RemoveCreatedFolders();
      throw Error(*it, "cannot create folder: " + reason);
    }
  }
}

void StagedOutput::RemoveCreatedFolders() {
  for (auto made = created_folders_.rbegin(); made != created_folders_.rend(); ++made) {
    ::rmdir(made->c_str());
  }
  created_folders_.clear();
}

StagedOutput::~StagedOutput() {
  if (committed_) return;
  try {
    early_sync_.Finish();  // before the files close under it
  } catch (...) {          // the run failed already, or is undone anyway
  }
  for (Staged& s : staged_) s.file.reset();
  // Once a record may be durable, a later run may roll it forward: the
  // staged files it names must stay until the record is durably gone.
  if (record_written_) {
    try {
      RemoveCommitRecord(folder_, *lock_);
    } catch (...) {  // an Error, or out of memory: nothing may leave a destructor
      return;        // the next writer, or repair, finishes the commit
    }
  }
  for (Staged& s : staged_) {
    s.file.reset();
    ::unlink(PathIn(folder_, s.temp_name).c_str());
  }
  // Still under the lock: no other writer sees the folder half taken away.
  RemoveCreatedFolders();
}

template <typename Kind>
Kind& StagedOutput::Stage(const std::string& final_name) {
  assert(outputs_(final_name));
  // The pid and a counter make the name unique among concurrent runs;
  // O_EXCL makes sure we never write into someone else's file.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  do {
    temp =
        "." + final_name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  } while (Exists(PathIn(folder_, temp)));
  int error = 0;
  std::optional<Kind> file =
      Kind::TryCreateExclusive(PathIn(folder_, temp), PathIn(folder_, final_name), error);
  if (!file) {
    throw Error(folder_,
                std::string("cannot write into the output folder: ") + std::strerror(error));
  }
  auto owned = std::make_unique<Kind>(std::move(*file));
  Kind& handle = *owned;
  staged_.push_back(Staged{temp, final_name, std::move(owned)});
  return handle;
}

WritableFile& StagedOutput::Create(const std::string& final_name) {
  return Stage<WritableFile>(final_name);
}

ReadWriteFile& StagedOutput::CreateReadWrite(const std::string& final_name) {
  return Stage<ReadWriteFile>(final_name);
}

void StagedOutput::RemoveOnCommit(const std::string& name) { removals_.push_back(name); }

void StagedOutput::Commit() {
  early_sync_.Finish();
  // Every byte on disk before any name points at it.
  for (Staged& s : staged_) {
    s.file->Sync();
    s.file->Close();
  }
  // Only files are replaced: a folder (or anything else) in the way of a
  // final name fails the run before anything has moved.
  for (const Staged& s : staged_) {
    struct stat st;
    const std::string final_path = PathIn(folder_, s.final_name);
    if (::lstat(final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      throw Error(final_path, "cannot create file: something other than a file is in the way");
    }
  }
  // Old files step aside under backup names first, so that a rename failing
  // half-way can put every old file back; the record lets a later run
  // finish what a crash cut short.
  CommitPlan plan;
  std::vector<std::pair<std::string, std::string>> backups;
  for (const Staged& s : staged_) {
    plan.renames.emplace_back(s.temp_name, s.final_name);
    if (!Exists(PathIn(folder_, s.final_name))) continue;
    backups.emplace_back(s.final_name, s.temp_name + ".old");
    plan.removals.push_back(s.temp_name + ".old");
  }
  plan.removals.insert(plan.removals.end(), removals_.begin(), removals_.end());
  record_written_ = true;  // even if writing it fails half-way: it may be there
  WriteCommitRecord(folder_, plan, *lock_);
  if (commit_hook_) commit_hook_(0);

  struct Moved {
    std::string from, to;
  };
  std::vector<Moved> done;
  auto move = [&](const std::string& from, const std::string& to) {
    const std::string from_path = PathIn(folder_, from), to_path = PathIn(folder_, to);
    if (std::rename(from_path.c_str(), to_path.c_str()) != 0) return false;
    done.push_back({from_path, to_path});
    return true;
  };
  bool ok = true;
  for (const auto& [from, to] : backups) {
    if (!(ok = move(from, to))) break;
  }
  const Staged* failed = nullptr;
  int step = 0;
  for (const Staged& s : staged_) {
    if (!ok) break;
    if (!(ok = move(s.temp_name, s.final_name))) failed = &s;
    if (ok && commit_hook_) commit_hook_(++step);
  }
  if (!ok) {
    const std::string reason = std::strerror(errno);
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      std::rename(it->to.c_str(), it->from.c_str());
    // The destructor removes the record, and the staged files only once it
    // is gone.
    throw Error((failed ? PathIn(folder_, failed->final_name) : folder_),
                "cannot create file: " + reason);
  }
  // Every rename is done: from here on the commit only goes forward. If a
  // step below fails, the record stays with every staged file in place, and
  // the next writer or repair finishes it.
  committed_ = true;
  lock_->SyncEntries();
  FinishCommit(folder_, plan, *lock_);
}

}  // namespace bmp2pyr
