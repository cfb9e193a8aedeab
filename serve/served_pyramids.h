#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pyramid/pyramid_reader.h"
#include "web/tile_look.h"
#include "web/tiles.h"

namespace bmp2pyr {

// A file's identity and state when it was opened.
struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t modifiedNs = 0, size = 0;
  bool operator==(const FileStamp&) const = default;
};

// One pyramid as it was when opened: every answer to one request is made
// from one snapshot, so an index is never taken from one commit and a
// payload from another. Immutable once made; shared by the requests that
// use it and dropped when the last of them ends.
struct PyramidSnapshot {
  Pyramid pyramid;
  WebPyramid web;
  // Per level (by index in pyramid.levels()): the level file's identity as
  // hex "dev-inode-mtime_ns-size", empty for a level without a file. ETags
  // are made from it, so they change with a commit.
  std::vector<std::string> identities;
  std::string identity;  // of the whole pyramid: all levels' together
  WebLook look;          // of the tiles derived from it
  // Per level, as `identities`: what its file was (none without a file).
  std::vector<std::optional<FileStamp>> stamps;

  const std::string& IdentityOf(const PyramidLevel& level) const;
  // False when the level's file is no longer as it was when the snapshot
  // was made, though its name still leads to it (rewritten or truncated in
  // place): its index and ETags no longer describe it. One fstat.
  bool Unchanged(const PyramidLevel& level) const;
};

// The pyramids a server was started on, each known by an id: its folder's
// name, made unique with "-2", "-3" ... when two clash. Only these folders
// are ever read. Thread-safe.
class ServedPyramids {
 public:
  // Opens each of `paths` (a folder, or a level file standing for its
  // folder) once to check it. Throws Error naming the path when one cannot
  // be opened or has no usable level 1. Derived tiles look as `look` asks.
  explicit ServedPyramids(const std::vector<std::string>& paths, const WebLookRequest& look = {});

  const std::vector<std::string>& ids() const { return ids_; }

  // The current snapshot of pyramid `id`: the one held, when it is still
  // current (Pyramid::StillCurrent), else the folder opened again. Null for
  // an unknown id and while the folder cannot be opened (gone, or holding
  // no level file).
  std::shared_ptr<const PyramidSnapshot> Current(const std::string& id);
  // Drops `stale` when it is still pyramid `id`'s snapshot, so that the next
  // Current opens the folder again.
  void Forget(const std::string& id, const std::shared_ptr<const PyramidSnapshot>& stale);

 private:
  // The folder's status when the snapshot was last found current, kept
  // only when the folder had been left alone for a while by then: a later
  // change (a commit renames files into it) gives it another time.
  struct FolderStatus {
    uint64_t device = 0, inode = 0;
    int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FolderStatus&) const = default;
  };
  struct Entry {
    std::string folder;
    std::mutex mutex;  // guards `snapshot` and `quiet`
    std::shared_ptr<const PyramidSnapshot> snapshot;
    std::optional<FolderStatus> quiet;
  };
  WebLookRequest look_;
  std::vector<std::string> ids_;
  std::vector<std::unique_ptr<Entry>> entries_;  // by index in ids_
};

// A snapshot of the pyramid in `folder` as it is now; throws Error as
// Pyramid::Open does.
std::shared_ptr<const PyramidSnapshot> OpenSnapshot(const std::string& folder,
                                                    const WebLookRequest& look);

}  // namespace bmp2pyr
