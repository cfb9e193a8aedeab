#include "platform/staged_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>

#include "platform/error.h"
#include "platform/path.h"

namespace bmp2pyr {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

StagedOutput::StagedOutput(std::string folder) : folder_(std::move(folder)) {
  // "out/" and "out" are one folder; "" and "/" the root.
  folder_ = WithoutTrailingSlashes(folder_);
  if (folder_.empty()) folder_ = "/";
  if (IsFolder(folder_)) return;
  if (Exists(folder_)) throw Error(folder_ + ": not a folder");
  // Create the missing folders from the outermost down, remembering each so
  // that a failed run can take them away again.
  std::vector<std::string> missing;
  for (std::filesystem::path p = folder_; !p.empty() && !Exists(p.string());
       p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      const std::string reason = std::strerror(errno);
      for (auto made = created_folders_.rbegin(); made != created_folders_.rend(); ++made) {
        ::rmdir(made->c_str());
      }
      throw Error(*it + ": cannot create folder: " + reason);
    }
    created_folders_.push_back(*it);
  }
}

StagedOutput::~StagedOutput() {
  if (committed_) return;
  for (Staged& s : staged_) {
    s.file = File();
    ::unlink(s.temp_path.c_str());
  }
  for (auto made = created_folders_.rbegin(); made != created_folders_.rend(); ++made) {
    ::rmdir(made->c_str());
  }
}

File& StagedOutput::Create(const std::string& final_name) {
  // The pid and a counter make the name unique among concurrent runs;
  // O_EXCL makes sure we never write into someone else's file.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  do {
    temp = PathIn(folder_, "." + final_name + ".tmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++));
  } while (Exists(temp));
  try {
    staged_.push_back(
        Staged{temp, PathIn(folder_, final_name),
               File::CreateExclusive(temp, PathIn(folder_, final_name))});
  } catch (const Error& e) {
    const std::string what = e.what();
    throw Error(folder_ + ": cannot write into the output folder: " +
                what.substr(what.rfind(": ") + 2));
  }
  return staged_.back().file;
}

void StagedOutput::Commit() {
  for (Staged& s : staged_) s.file.Close();
  // Only files are replaced: a folder (or anything else) in the way of a
  // final name fails the run before anything has moved.
  for (const Staged& s : staged_) {
    struct stat st;
    if (::lstat(s.final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      throw Error(s.final_path + ": cannot create file: something other than a file is in the way");
    }
  }
  // Old files step aside under backup names first, so that a rename failing
  // half-way can put every old file back.
  struct Moved {
    std::string from, to;
  };
  std::vector<Moved> done;
  auto move = [&done](const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    done.push_back({from, to});
    return true;
  };
  std::vector<std::string> backups;
  bool ok = true;
  for (const Staged& s : staged_) {
    if (!Exists(s.final_path)) continue;
    backups.push_back(s.temp_path + ".old");
    if (!(ok = move(s.final_path, backups.back()))) break;
  }
  const Staged* failed = nullptr;
  for (const Staged& s : staged_) {
    if (!ok) break;
    if (!(ok = move(s.temp_path, s.final_path))) failed = &s;
  }
  if (!ok) {
    const std::string reason = std::strerror(errno);
    for (auto it = done.rbegin(); it != done.rend(); ++it) std::rename(it->to.c_str(), it->from.c_str());
    throw Error((failed ? failed->final_path : folder_) + ": cannot create file: " + reason);
  }
  for (const std::string& backup : backups) ::unlink(backup.c_str());
  committed_ = true;
}

}  // namespace bmp2pyr
