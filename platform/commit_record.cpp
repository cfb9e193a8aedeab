#include "platform/commit_record.h"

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

// The plan of a whole record; nothing when the record is torn or not ours
// (then no rename of it has happened: it is written before the first).
bool ReadPlan(const std::string& path, CommitPlan& plan) {
  std::vector<uint8_t> bytes;
  if (!TryReadWholeFile(path, bytes)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  while (std::getline(in, line)) {
    if (line == kEnd) return true;
    std::istringstream words(line);
    std::string verb, a, b;
    words >> verb >> a;
    if (verb == "rename" && words >> b && PlainName(a) && PlainName(b)) {
      plan.renames.emplace_back(a, b);
    } else if (verb == "remove" && PlainName(a)) {
      plan.removals.push_back(a);
    } else {
      return false;
    }
  }
  return false;
}

void Unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw Error(path, std::string("cannot remove: ") + std::strerror(errno));
  }
}

// True when `name` is the ".old" step-aside the plan makes for one of its
// renames' old files.
bool IsBackupOf(const CommitPlan& plan, const std::string& name) {
  if (!name.ends_with(".old")) return false;
  const std::string from = name.substr(0, name.size() - 4);
  return std::any_of(plan.renames.begin(), plan.renames.end(),
                     [&](const auto& rename) { return rename.first == from; });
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
  File file = File::CreateExclusive(temp);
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
    if (!IsBackupOf(plan, name)) Unlink(PathIn(folder, name));
  }
  RemoveCommitRecord(folder, lock);
  for (const auto& name : plan.removals) {
    if (IsBackupOf(plan, name)) ::unlink(PathIn(folder, name).c_str());  // else a leftover
  }
}

RepairReport RepairFolder(const std::string& folder, const FolderLock& lock,
                          const OutputNames& outputs) {
  RepairReport report;
  const std::string record = PathIn(folder, kCommitRecordName);
  if (Exists(record)) {
    CommitPlan plan;
    if (ReadPlan(record, plan) && CanRollForward(folder, plan)) {
      // Roll forward: a staged file still there has not been renamed yet.
      for (const auto& [from, to] : plan.renames) {
        const std::string from_path = PathIn(folder, from);
        if (Exists(from_path) && std::rename(from_path.c_str(), PathIn(folder, to).c_str()) != 0) {
          throw Error(PathIn(folder, to),
                      std::string("cannot finish the pending commit: ") + std::strerror(errno));
        }
      }
      lock.SyncEntries();
      FinishCommit(folder, plan, lock);
      report.finishedCommit = true;
    } else {
      // Torn (nothing of it happened yet) or not finishable: put back what
      // it had set aside, and carry out none of its removals.
      for (const auto& [from, to] : plan.renames) {
        const std::string backup = PathIn(folder, from + ".old");
        if (BackupPlanned(plan, from) && Exists(backup) && !Exists(PathIn(folder, to)) &&
            std::rename(backup.c_str(), PathIn(folder, to).c_str()) != 0) {
          throw Error(PathIn(folder, to) + ": cannot put back: " + std::strerror(errno));
        }
      }
      report.droppedCommit = !plan.renames.empty();
      RemoveCommitRecord(folder, lock);
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!IsStagingName(name, outputs)) continue;
    Unlink(entry.path().string());
    ++report.leftoversRemoved;
  }
  if (report.leftoversRemoved > 0) lock.SyncEntries();
  return report;
}

}  // namespace bmp2pyr
