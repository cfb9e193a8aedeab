#include "platform/commit_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_status.h"
#include "platform/path.h"

namespace bmp2pyr {
namespace {

constexpr char kHeader[] = "bmp2pyr commit";
constexpr char kEnd[] = "end";

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\n') == std::string::npos && name.find(' ') == std::string::npos;
}

// True when `name` is "<from>.old" for one of the plan's renames.
bool BackupPlannedFor(const CommitPlan& plan, const std::string& name) {
  return name.ends_with(".old") &&
         std::any_of(plan.renames.begin(), plan.renames.end(),
                     [&](const auto& rename) { return rename.first + ".old" == name; });
}

// Far more than any commit of ours writes (two lines a level file).
constexpr off_t kMaxRecordBytes = 64 * 1024;

enum class RecordState {
  kPlan,     // ours, whole, and naming only what a commit of ours touches
  kTorn,     // ours but cut short or not of our form: none of it happened
  kForeign,  // another user's: neither acted on nor removed
};

bool OwnedByUs(const struct stat& st) { return st.st_uid == ::geteuid(); }

// A staged file of one of `outputs`: ".<name>.tmp-<pid>-<n>", for `to`.
bool IsStagedFileOf(const std::string& from, const std::string& to, const OutputNames& outputs) {
  return outputs(to) && from.starts_with("." + to + ".tmp-") && !from.ends_with(".old") &&
         IsStagingName(from, outputs);
}

// Reads the record at `path` into `plan`. Only the exact form WriteCommitRecord
// writes is a plan: renames of our staged files onto `outputs`, removals of
// their ".old" step-asides and of `outputs`. A record planted by someone
// else could otherwise make us rename or delete any file of the folder.
RecordState ReadPlan(const std::string& path, const OutputNames& outputs, CommitPlan& plan) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return RecordState::kTorn;
  if (!OwnedByUs(st)) return RecordState::kForeign;
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes) return RecordState::kTorn;
  std::vector<uint8_t> bytes;
  if (!TryReadWholeFile(path, bytes) || bytes.size() > size_t{kMaxRecordBytes}) {
    return RecordState::kTorn;
  }
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return RecordState::kTorn;
  while (std::getline(in, line)) {
    if (line == kEnd) {
      std::string rest;
      if (std::getline(in, rest)) return RecordState::kTorn;  // nothing follows the end
      for (const auto& name : plan.removals) {
        const bool backup =
            name.ends_with(".old") && IsStagingName(name, outputs) && BackupPlannedFor(plan, name);
        if (!backup && !outputs(name)) return RecordState::kTorn;
      }
      return RecordState::kPlan;
    }
    std::istringstream words(line);
    std::string verb, a, b, extra;
    words >> verb >> a >> b;
    if (words >> extra) return RecordState::kTorn;
    if (verb == "rename" && line == "rename " + a + " " + b && IsStagedFileOf(a, b, outputs)) {
      plan.renames.emplace_back(a, b);
    } else if (verb == "remove" && b.empty() && line == "remove " + a && PlainName(a)) {
      plan.removals.push_back(a);
    } else {
      return RecordState::kTorn;
    }
  }
  return RecordState::kTorn;
}

void Unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw Error(path, std::string("cannot remove: ") + std::strerror(errno));
  }
}

// True when the plan sets the old file under the final name of the rename
// from `from` aside as "<from>.old" (there was one when it was made).
bool BackupPlanned(const CommitPlan& plan, const std::string& from) {
  return std::find(plan.removals.begin(), plan.removals.end(), from + ".old") !=
         plan.removals.end();
}

// Every rename of the plan is still to do or done. A staged file that is
// gone while its final name holds the old file (no step-aside where one was
// planned) means the commit cannot be finished: carrying out its removals
// would take away files of the old pyramid without the new one's.
bool CanRollForward(const std::string& folder, const CommitPlan& plan) {
  for (const auto& [from, to] : plan.renames) {
    if (Exists(PathIn(folder, from))) continue;
    const bool done = Exists(PathIn(folder, to)) &&
                      (!BackupPlanned(plan, from) || Exists(PathIn(folder, from + ".old")));
    if (!done) return false;
  }
  return true;
}

}  // namespace

void WriteCommitRecord(const std::string& folder, const CommitPlan& plan, const FolderLock& lock) {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& [from, to] : plan.renames) text += "rename " + from + " " + to + "\n";
  for (const auto& name : plan.removals) text += "remove " + name + "\n";
  text += std::string(kEnd) + "\n";
  const std::string temp = PathIn(folder, std::string(kCommitRecordName) + ".tmp");
  const std::string final_path = PathIn(folder, kCommitRecordName);
  ::unlink(temp.c_str());
  WritableFile file = WritableFile::CreateExclusive(temp);
  file.WriteAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  file.Sync();
  file.Close();
  if (std::rename(temp.c_str(), final_path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    throw Error(final_path, "cannot create file: " + reason);
  }
  lock.SyncEntries();
}

void RemoveCommitRecord(const std::string& folder, const FolderLock& lock) {
  Unlink(PathIn(folder, kCommitRecordName));
  lock.SyncEntries();
}

bool HasPendingCommit(const std::string& folder) {
  return Exists(PathIn(folder, kCommitRecordName));
}

bool IsStagingName(const std::string& name, const OutputNames& outputs) {
  if (name == std::string(kCommitRecordName) + ".tmp") return true;
  // The suffix fixes where the output's name ends: it holds no ".tmp-".
  static const std::regex pattern(R"(\.(.+)\.tmp-[0-9]+-[0-9]+(\.old)?)");
  std::smatch match;
  return std::regex_match(name, match, pattern) && outputs(match[1].str());
}

void FinishCommit(const std::string& folder, const CommitPlan& plan, const FolderLock& lock) {
  // The names a commit replaces go while its record still stands; the ".old"
  // step-asides stay until the record is gone, so that a commit cut short
  // during its removals still shows every rename as done.
  for (const auto& name : plan.removals) {
    if (!BackupPlannedFor(plan, name)) Unlink(PathIn(folder, name));
  }
  RemoveCommitRecord(folder, lock);
  for (const auto& name : plan.removals) {
    if (BackupPlannedFor(plan, name)) ::unlink(PathIn(folder, name).c_str());  // else a leftover
  }
}

RepairReport RepairFolder(const std::string& folder, const FolderLock& lock,
                          const OutputNames& outputs) {
  RepairReport report;
  const std::string record = PathIn(folder, kCommitRecordName);
  CommitPlan plan;
  const RecordState state = Exists(record) ? ReadPlan(record, outputs, plan) : RecordState::kTorn;
  if (!Exists(record)) {
    // nothing pending
  } else if (state == RecordState::kForeign) {
    report.ignoredRecord = "it belongs to another user (left in place)";
  } else if (state == RecordState::kPlan && CanRollForward(folder, plan)) {
    // Roll forward: a staged file still there has not been renamed yet.
    for (const auto& [from, to] : plan.renames) {
      const std::string from_path = PathIn(folder, from);
      if (Exists(from_path) && std::rename(from_path.c_str(), PathIn(folder, to).c_str()) != 0) {
        throw Error(PathIn(folder, to),
                    "cannot finish the pending commit: " + std::string(std::strerror(errno)));
      }
    }
    lock.SyncEntries();
    FinishCommit(folder, plan, lock);
    report.finishedCommit = true;
  } else {
    // Torn (nothing of it happened yet), not of our form, or not
    // finishable: put back what it had set aside, and carry out none of its
    // removals.
    for (const auto& [from, to] : plan.renames) {
      const std::string backup = PathIn(folder, from + ".old");
      if (BackupPlanned(plan, from) && Exists(backup) && !Exists(PathIn(folder, to)) &&
          std::rename(backup.c_str(), PathIn(folder, to).c_str()) != 0) {
        throw Error(PathIn(folder, to), "cannot put back: " + std::string(std::strerror(errno)));
      }
    }
    report.droppedCommit = state == RecordState::kPlan && !plan.renames.empty();
    if (state == RecordState::kTorn)
      report.ignoredRecord = "it is not a whole record of this program's (removed)";
    RemoveCommitRecord(folder, lock);
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsStagingName(name, outputs)) continue;
    // Only our own files: another user's file under such a name is none of
    // our runs' debris, and trying to delete it would fail every run here.
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByUs(st)) {
      ++report.leftoversKept;
      continue;
    }
    Unlink(it->path().string());
    ++report.leftoversRemoved;
  }
  if (ec) throw Error(folder, "cannot list the folder: " + ec.message());
  if (report.leftoversRemoved > 0) lock.SyncEntries();
  return report;
}

}  // namespace bmp2pyr
