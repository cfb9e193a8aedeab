#include "serve/served_pyramids.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/error.h"
#include "platform/file_status.h"

namespace bmp2pyr {
namespace {

std::string Hex(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

// What a level file is as the descriptor finds it: a commit's rename gives
// another inode, a rewrite in place another time or size.
std::optional<FileStamp> StampOf(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino),
                   int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                   int64_t{st.st_size}};
}

std::string IdentityText(const FileStamp& stamp) {
  return Hex(stamp.device) + "-" + Hex(stamp.inode) + "-" +
         Hex(static_cast<uint64_t>(stamp.modifiedNs)) + "-" +
         Hex(static_cast<uint64_t>(stamp.size));
}

std::string FolderOf(const std::string& path) {
  std::string folder = path;
  if (!IsFolder(path)) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    folder = parent.empty() ? "." : parent.string();
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

const std::string& PyramidSnapshot::IdentityOf(const PyramidLevel& level) const {
  return identities[static_cast<size_t>(&level - pyramid.levels().data())];
}

bool PyramidSnapshot::Unchanged(const PyramidLevel& level) const {
  const std::optional<FileStamp>& stamp =
      stamps[static_cast<size_t>(&level - pyramid.levels().data())];
  if (!stamp) return true;  // no file: nothing to change
  return StampOf(pyramid.LocatePayload(level, 0).descriptor) == stamp;
}

std::shared_ptr<const PyramidSnapshot> OpenSnapshot(const std::string& folder,
                                                    const WebLookRequest& look) {
  // The index only: the payloads' own checks would read every tile of a
  // large pyramid at each commit. A damaged tile fails when it is asked for.
  Pyramid pyramid = Pyramid::Open(folder, InspectDepth::kIndex);
  auto snapshot =
      std::make_shared<PyramidSnapshot>(PyramidSnapshot{std::move(pyramid), {}, {}, {}, {}, {}});
  PyramidSnapshot& s = *snapshot;
  s.web = WebPyramid::Of(s.pyramid);
  for (const PyramidLevel& level : s.pyramid.levels()) {
    std::optional<FileStamp> stamp;
    try {
      stamp = StampOf(s.pyramid.LocatePayload(level, 0).descriptor);
    } catch (const Error&) {
      // a level without tiles or file: no ETag is made from it
    }
    const std::string identity = stamp ? IdentityText(*stamp) : std::string();
    s.stamps.push_back(stamp);
    s.identities.push_back(identity);
    s.identity += (s.identity.empty() ? "" : ".") + identity;
  }
  s.look = LookOf(s.pyramid, s.web, look);
  return snapshot;
}

ServedPyramids::ServedPyramids(const std::vector<std::string>& paths, const WebLookRequest& look)
    : look_(look) {
  for (const std::string& path : paths) {
    // Said of the path given, not of the folder a missing file would stand for.
    if (!Exists(path)) throw Error(path, "cannot open: No such file or directory");
    const std::string folder = FolderOf(path);
    auto snapshot = OpenSnapshot(folder, look_);
    if (snapshot->web.empty()) throw Error(folder, "level 1 has no tile grid: nothing to serve");
    std::string name = std::filesystem::path(folder).filename().string();
    if (name.empty() || name == "." || name == "..") {
      name = std::filesystem::absolute(folder).lexically_normal().filename().string();
    }
    if (name.empty()) name = "pyramid";
    std::string id = name;
    for (int n = 2; std::find(ids_.begin(), ids_.end(), id) != ids_.end(); ++n) {
      id = name + "-" + std::to_string(n);
    }
    ids_.push_back(id);
    auto entry = std::make_unique<Entry>();
    entry->folder = folder;
    entry->snapshot = std::move(snapshot);
    entries_.push_back(std::move(entry));
  }
}

namespace {

// How long a folder must have been left alone before its status alone is
// trusted: longer than any file system's timestamp granularity, so that a
// change after the status was taken cannot carry the same time.
constexpr int64_t kQuietNs = 1'000'000'000;

int64_t Ns(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

void ServedPyramids::Forget(const std::string& id,
                            const std::shared_ptr<const PyramidSnapshot>& stale) {
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] != id) continue;
    Entry& entry = *entries_[i];
    std::lock_guard lock(entry.mutex);
    if (entry.snapshot == stale) {
      entry.snapshot.reset();
      entry.quiet.reset();
    }
  }
}

std::shared_ptr<const PyramidSnapshot> ServedPyramids::Current(const std::string& id) {
  size_t i = 0;
  while (i < ids_.size() && ids_[i] != id) ++i;
  if (i == ids_.size()) return nullptr;
  Entry& entry = *entries_[i];
  // The folder's status first: a commit after it changes the folder's time.
  struct stat st;
  std::optional<FolderStatus> now;
  if (::stat(entry.folder.c_str(), &st) == 0) {
    now = FolderStatus{uint64_t(st.st_dev), uint64_t(st.st_ino), Ns(st.st_mtim), Ns(st.st_ctim)};
  }
  std::shared_ptr<const PyramidSnapshot> held;
  {
    std::lock_guard lock(entry.mutex);
    held = entry.snapshot;
    // Unchanged since the snapshot was found current, and quiet then: one
    // stat instead of a listing and a stat a level.
    if (held && now && entry.quiet == now) return held;
  }
  timespec clock;
  ::clock_gettime(CLOCK_REALTIME, &clock);
  const bool quiet =
      now && Ns(clock) - now->modifiedNs > kQuietNs && Ns(clock) - now->changedNs > kQuietNs;
  // The full check (a listing and a stat a level) runs outside the lock, so
  // requests to one pyramid do not queue behind each other.
  if (held && held->pyramid.StillCurrent()) {
    std::lock_guard lock(entry.mutex);
    if (entry.snapshot == held && quiet) entry.quiet = now;
    return held;
  }
  // Opened again under the lock: requests that arrive meanwhile wait for
  // the new snapshot instead of each opening one.
  std::lock_guard lock(entry.mutex);
  if (entry.snapshot != held && entry.snapshot && entry.snapshot->pyramid.StillCurrent()) {
    return entry.snapshot;
  }
  entry.snapshot.reset();
  entry.quiet.reset();
  try {
    entry.snapshot = OpenSnapshot(entry.folder, look_);
  } catch (const Error&) {
    return nullptr;  // gone or empty: not found until it comes back
  }
  if (quiet) entry.quiet = now;
  return entry.snapshot;
}

}  // namespace bmp2pyr
