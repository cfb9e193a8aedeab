#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "pyramid/pyramid_reader.h"
#include "viewer/spare_images.h"
#include "viewer/tile_key.h"

namespace bmp2pyr::viewer {

// Reads and decodes tiles on worker threads, so that the GUI thread never
// touches a file. The GUI thread hands over the tiles it wants, most wanted
// first; each call replaces the waiting ones, so tiles that have left the
// view before a worker took them are dropped, not decoded. Results come back
// as signals in the GUI thread. Other work (opening a pyramid, checking its
// levels) goes through Run() and is taken when no tile is waiting.
class TileLoader : public QObject {
  Q_OBJECT

 public:
  // Decoded tiles are written into pictures taken from `spares` when given.
  // A tile whose picture would take more than `tile_byte_bound` bytes (the
  // cache's bound: it could never be kept), or more pixels than its payload
  // can hold, fails before its picture is allocated.
  explicit TileLoader(int threads, std::shared_ptr<SpareImages> spares = nullptr,
                      qint64 tile_byte_bound = std::numeric_limits<qint64>::max(),
                      QObject* parent = nullptr);
  ~TileLoader() override;  // waits for the tiles being decoded, drops the rest

  // Tiles requested from now on come from `pyramid`; waiting requests for
  // the one before are dropped, and its results in flight are never
  // delivered.
  void SetPyramid(std::shared_ptr<const Pyramid> pyramid);

  // Replaces the waiting tiles with `keys` (most wanted first). Tiles being
  // decoded are not requested twice. Each key names a tile of its level's
  // grid (the view asks only for tiles it found in a level's layout); what
  // the tile holds the reader checks, and a tile it cannot read or decode
  // comes back as TileFailed with the reader's message.
  void Request(const std::vector<TileKey>& keys);

  // Runs `work` on a worker, then `done` in the GUI thread (unless this
  // loader is gone by then).
  void Run(std::function<void()> work, std::function<void()> done);

  // No tile waiting and none being decoded (background jobs may run).
  bool TilesIdle() const;
  // That, and no job waiting or running.
  bool Idle() const;
  qint64 decodedCount() const;
  // Requests dropped because a later Request no longer asked for them.
  qint64 droppedCount() const;

 signals:
  // A tile has been decoded; `image` is null for a tile without pixels.
  void TileReady(bmp2pyr::viewer::TileKey key, QImage image);
  // A tile could not be read or decoded; `message` names file and tile.
  void TileFailed(bmp2pyr::viewer::TileKey key, QString message);

 private:
  void WorkerLoop();
  void DecodeOne(const std::shared_ptr<const Pyramid>& pyramid, uint64_t generation,
                 const TileKey& key);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::shared_ptr<const Pyramid> pyramid_;
  uint64_t generation_ = 0;  // counts SetPyramid calls
  std::deque<TileKey> waiting_;
  std::unordered_set<TileKey, TileKeyHash> inFlight_;
  std::deque<std::function<void()>> jobs_;
  qint64 decoded_ = 0;
  qint64 dropped_ = 0;
  int busyJobs_ = 0;
  std::shared_ptr<SpareImages> spares_;
  const qint64 tileByteBound_;
  std::vector<std::thread> workers_;
};

// For main(): one malloc arena for the whole process. The workers allocate
// tile pictures that the GUI thread frees; with glibc's arena per thread,
// what one worker's tiles free cannot serve the other's, and a long pan
// leaves 10 to 30 MiB of holes above the cache bound. The arena's lock is
// taken per tile, not per pixel.
void UseOneMallocArena();

}  // namespace bmp2pyr::viewer
