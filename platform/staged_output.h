#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/commit_record.h"
#include "platform/early_sync.h"
#include "platform/file.h"
#include "platform/folder_lock.h"

namespace bmp2pyr {

// Writes a set of files into one folder so that they appear together or not
// at all, as a database writes its files: one writer at a time, durable,
// finished after a crash.
//
// The folder's lock is held from construction to destruction. Each file is
// written under a hidden temporary name in the folder (same file system, so
// the final rename cannot fail on a move); Commit() syncs them, writes a
// commit record, renames them to their final names, removes what is to go,
// and syncs the folder. Without a commit, the destructor removes the
// temporaries and any folder this object created, so a failed run leaves the
// folder exactly as it found it.
class StagedOutput {
 public:
  // Creates `folder` (and missing parents) when needed and takes its lock as
  // `how` says; then finishes a commit that a run which died left, and
  // removes that run's staged files of `outputs` (RepairFolder). Throws
  // Error when the folder exists but is not a folder, cannot be created or
  // locked. Requires every final name given to Create to be one of
  // `outputs`, or a later run could not clear its staging.
  StagedOutput(std::string folder, OutputNames outputs, const LockWait& how = {});
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();

  const std::string& folder() const { return folder_; }
  // What the lock's taking found and repaired.
  const RepairReport& repaired() const { return repaired_; }

  // Opens a new temporary file that Commit() will rename to
  // folder/final_name, for writing. The file stays owned by this object.
  WritableFile& Create(const std::string& final_name);
  // The same, opened for reading back too, for a writer that looks at what
  // it wrote.
  ReadWriteFile& CreateReadWrite(const std::string& final_name);

  // Starts making what `file` (one of Create's) holds so far durable, on a
  // thread of its own, so that Commit waits only for what is written after.
  // For files that grow large; returns at once.
  void SyncEarly(WritableFile& file) { early_sync_.Request(file); }

  // Removes the folder's file `name` as part of the commit.
  void RemoveOnCommit(const std::string& name);

  // For tests: called once the commit record is durable (with 0) and after
  // each rename (with 1, 2, ...); it may pause, or end the process to leave
  // a commit half done.
  void SetCommitHook(std::function<void(int step)> hook) { commit_hook_ = std::move(hook); }

  // Syncs and closes every staged file and puts it in place, replacing any
  // file of that name, then removes the files marked to go. Success means
  // all of it is durable.
  void Commit();

 private:
  struct Staged {
    std::string temp_name;
    std::string final_name;
    std::unique_ptr<WritableFile> file;
  };
  template <typename Kind>
  Kind& Stage(const std::string& final_name);
  void CreateFolders();
  void RemoveCreatedFolders();

  std::string folder_;
  OutputNames outputs_;
  std::vector<std::string> created_folders_;  // outermost first
  std::unique_ptr<FolderLock> lock_;
  RepairReport repaired_;
  std::deque<Staged> staged_;
  EarlySync early_sync_;  // after staged_: it stops before they close
  std::vector<std::string> removals_;
  std::function<void(int)> commit_hook_;
  bool record_written_ = false;  // a commit record may stand in the folder
  bool committed_ = false;       // every rename is done
};

}  // namespace bmp2pyr
