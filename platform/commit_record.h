#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folder_lock.h"

namespace bmp2pyr {

// The record a commit of staged files leaves in its folder while it renames,
// so that a run that dies half-way (a crash, SIGKILL, a power cut) can be
// finished by the next writer: everything it names is complete and durable
// before the record is written.
inline constexpr char kCommitRecordName[] = ".bmp2pyr-commit";

struct CommitPlan {
  std::vector<std::pair<std::string, std::string>> renames;  // staged name, final name
  std::vector<std::string> removals;  // names that go once the renames are done
};

// Writes `plan` as the folder's record, durably (written under a temporary
// name, synced, renamed, the folder synced). Names are plain entries of the
// folder. Requires the folder's lock.
void WriteCommitRecord(const std::string& folder, const CommitPlan& plan, const FolderLock& lock);

// Removes the record once its commit is done, durably.
void RemoveCommitRecord(const std::string& folder, const FolderLock& lock);

// The last step of a commit whose renames are all done and durable: removes
// the names the plan replaces, then the record (durably), then the old files
// set aside, whose failure to go leaves only leftovers for the next writer.
// Throws Error when a name to replace cannot be removed; the record then
// stays, and a later run finishes the commit.
void FinishCommit(const std::string& folder, const CommitPlan& plan, const FolderLock& lock);

// True when `folder` holds a commit record: a commit was cut short.
bool HasPendingCommit(const std::string& folder);

// Says whether `name` is a name a commit may put in place: the caller's
// files (for a pyramid, IsPyramidFileName of pyramid/level_format.h). Only
// the staging of such names is ever taken for a dead run's.
using OutputNames = std::function<bool(std::string_view name)>;

// True for the names this program's staging uses and nothing else: a staged
// file of one of `outputs` (".<name>.tmp-<pid>-<n>"), its ".old"
// step-aside, a commit record being written.
bool IsStagingName(const std::string& name, const OutputNames& outputs);

struct RepairReport {
  bool finishedCommit = false;  // a pending commit was rolled forward
  // A record whose staged files are gone (an older release deleted them
  // after a failed commit): its removals were not carried out, and any old
  // file it had set aside was put back.
  bool droppedCommit = false;
  // Why a record in the folder was not acted on (another user's, or not of
  // the form this program writes); empty when there was none or it was.
  std::string ignoredRecord;
  int leftoversRemoved = 0;  // staged files of runs that died before committing
  int leftoversKept = 0;     // named like staging but not our own files
};

// Under the folder's lock, whatever staging a run left behind belongs to a
// run that died. A pending commit is rolled forward when each of its
// renames is either still to do (the staged file is there) or done (the
// final name is there, and the old file's ".old" step-aside too where the
// record planned one); only then are its removals carried out. Otherwise the
// record is dropped without them. Then the files its staging names go
// (IsStagingName with `outputs`). Nothing else is touched. Throws Error when
// a rename or removal fails.
RepairReport RepairFolder(const std::string& folder, const FolderLock& lock,
                          const OutputNames& outputs);

}  // namespace bmp2pyr
