#include "viewer/tile_loader.h"

#include <malloc.h>
#include <QMetaObject>
#include <cassert>

#include "platform/error.h"

namespace bmp2pyr::viewer {
void UseOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

TileLoader::TileLoader(int threads, std::shared_ptr<SpareImages> spares, qint64 tile_byte_bound,
                       QObject* parent)
    : QObject(parent), spares_(std::move(spares)), tileByteBound_(tile_byte_bound) {
  qRegisterMetaType<bmp2pyr::viewer::TileKey>();
  for (int i = 0; i < std::max(threads, 1); ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

TileLoader::~TileLoader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

void TileLoader::SetPyramid(std::shared_ptr<const Pyramid> pyramid) {
  std::lock_guard lock(mutex_);
  pyramid_ = std::move(pyramid);
  ++generation_;
  dropped_ += static_cast<qint64>(waiting_.size());
  waiting_.clear();
  inFlight_.clear();  // what is still decoding belongs to the old pyramid
}

void TileLoader::Request(const std::vector<TileKey>& keys) {
  {
    std::lock_guard lock(mutex_);
    std::unordered_set<TileKey, TileKeyHash> wanted(keys.begin(), keys.end());
    for (const TileKey& k : waiting_) dropped_ += wanted.count(k) ? 0 : 1;
    waiting_.clear();
    for (const TileKey& k : keys) {
      if (!inFlight_.count(k)) waiting_.push_back(k);
    }
  }
  wake_.notify_all();
}

void TileLoader::Run(std::function<void()> work, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back([this, work = std::move(work), done = std::move(done)] {
      work();
      QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    });
  }
  wake_.notify_one();
}

bool TileLoader::TilesIdle() const {
  std::lock_guard lock(mutex_);
  return waiting_.empty() && inFlight_.empty();
}

bool TileLoader::Idle() const {
  std::lock_guard lock(mutex_);
  return waiting_.empty() && inFlight_.empty() && jobs_.empty() && busyJobs_ == 0;
}

qint64 TileLoader::decodedCount() const {
  std::lock_guard lock(mutex_);
  return decoded_;
}

qint64 TileLoader::droppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void TileLoader::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty() || !waiting_.empty(); });
    if (stopping_) return;
    // Tiles first: the jobs after opening are background checks, and the
    // opening itself finds no tile waiting.
    if (waiting_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busyJobs_;
      lock.unlock();
      job();
      lock.lock();
      --busyJobs_;
      continue;
    }
    const TileKey key = waiting_.front();
    waiting_.pop_front();
    inFlight_.insert(key);
    const auto pyramid = pyramid_;
    const uint64_t generation = generation_;
    lock.unlock();
    DecodeOne(pyramid, generation, key);
    lock.lock();
  }
}

void TileLoader::DecodeOne(const std::shared_ptr<const Pyramid>& pyramid, uint64_t generation,
                           const TileKey& key) {
  QImage image;
  QString failure;
  try {
    // Here only what sizing the picture takes; whether the tile is there,
    // has pixels and decodes to its size the reader checks, and its error
    // names the file and the tile.
    if (const PyramidLevel* level = pyramid ? pyramid->FindLevel(key.level) : nullptr) {
      assert(level->layout.columns > 0 && key.index >= 0 && key.index < level->layout.tileCount());
      PixelTarget target;  // none for a tile without pixels: the reader writes nothing then
      if (const PixelRect rect = level->layout.TileRect(key.index);
          level->hasPixels() && !rect.empty()) {
        // 4 bytes a pixel in the view's pictures.
        pyramid->CheckTileBound(*level, key.index, tileByteBound_ / 4);
        // Straight into the picture the view keeps, in its own layout.
        const int32_t edge = level->layout.tileEdge;
        const bool full = rect.width == edge && rect.height == edge;
        image = spares_ ? spares_->Take(QSize(rect.width, rect.height), full)
                        : QImage(rect.width, rect.height, QImage::Format_RGB32);
        target = {image.bits(), static_cast<size_t>(image.bytesPerLine()),
                  PixelTarget::Layout::kBgrx};
      }
      if (!pyramid->DecodeTileInto(*level, key.index, target)) {
        if (spares_) spares_->Give(std::move(image));
        image = QImage();
      }
    }
  } catch (const Error& e) {
    failure = QString::fromStdString(e.what());
  } catch (const std::bad_alloc&) {
    failure = QString("tile %1 of level %2: out of memory").arg(key.index).arg(key.level);
  }
  QMetaObject::invokeMethod(
      this,
      [this, key, generation, image = std::move(image), failure] {
        {
          std::lock_guard lock(mutex_);
          if (generation != generation_) return;  // a pyramid no longer shown
          inFlight_.erase(key);
          ++decoded_;
        }
        if (failure.isEmpty()) {
          emit TileReady(key, image);
        } else {
          emit TileFailed(key, failure);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace bmp2pyr::viewer
