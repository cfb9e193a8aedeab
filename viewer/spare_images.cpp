#include "viewer/spare_images.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "platform/large_memory.h"

namespace bmp2pyr::viewer {
namespace {

// Memory for the pictures of full tiles, carved from blocks of 2 MiB (or of
// one picture, if larger) mapped in huge pages, with their pages in place.
// The first write to a fresh 4 KiB page is what made the first open of a
// process slow: a view fitted to 1920 x 1080 decodes into about 3,000 new
// pages, and on the virtual machine measured each cost 8 to 20 us, more than
// the decoding. A block of huge pages is brought in a few faults. Free slots
// are kept for pictures of the same size; the blocks are never unmapped, so
// the process holds what its most pictures alive needed, as malloc's heap
// does. The edges' sizes are many and few each: they are left to malloc,
// which wastes less on them.
class PicturePool {
 public:
  static PicturePool& Instance() {
    static auto* pool = new PicturePool;  // pictures may outlive any owner
    return *pool;
  }

  // A picture in a pooled slot; null when no block can be mapped.
  QImage New(QSize size) {
    const qsizetype line = qsizetype{size.width()} * 4;
    const size_t bytes = static_cast<size_t>(line) * static_cast<size_t>(size.height());
    if (bytes == 0) return {};
    Slot* slot = Get(bytes);
    if (!slot) return {};
    return QImage(slot->pixels(), size.width(), size.height(), line, QImage::Format_RGB32,
                  &PicturePool::Release, slot);
  }

  // Maps blocks ahead until the pool has `bytes` in all.
  void Prepare(size_t bytes) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (mapped_ >= bytes) return;
        mapped_ += kBlock;  // counted now: a second caller maps no more than needed
      }
      auto* block = static_cast<uchar*>(Map(kBlock));
      std::lock_guard lock(mutex_);
      if (!block) {
        mapped_ -= kBlock;
        return;
      }
      unused_.push_back(block);
    }
  }

 private:
  struct Class;
  // Its header, then the pixels, 64-byte aligned.
  struct alignas(64) Slot {
    Class* owner;
    uchar* pixels() { return reinterpret_cast<uchar*>(this + 1); }
  };
  struct Class {
    std::vector<Slot*> free;
  };
  static constexpr size_t kBlock = size_t{2} << 20;

  static void* Map(size_t bytes) {
    try {
      return MapLargeMemory(bytes, /*populate=*/true);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  Slot* Get(size_t bytes) {
    const size_t stride = sizeof(Slot) + (bytes + 63) / 64 * 64;
    const size_t block_bytes = std::max(kBlock, LargeMemoryBytes(stride));
    const size_t slot_count = block_bytes / stride;
    std::unique_lock lock(mutex_);
    Class& c = classes_[bytes];  // nodes stay put: slots point at them
    if (c.free.empty()) {
      uchar* block = nullptr;
      if (block_bytes == kBlock && !unused_.empty()) {
        block = unused_.back();
        unused_.pop_back();
      } else {
        lock.unlock();  // mapping takes a while; the GUI thread gives slots back meanwhile
        block = static_cast<uchar*>(Map(block_bytes));
        lock.lock();
        if (!block) return nullptr;
        mapped_ += block_bytes;
      }
      for (size_t i = slot_count; i-- > 0;) {
        auto* slot = reinterpret_cast<Slot*>(block + i * stride);
        slot->owner = &c;
        c.free.push_back(slot);
      }
    }
    Slot* slot = c.free.back();
    c.free.pop_back();
    return slot;
  }

  static void Release(void* info) {
    auto* slot = static_cast<Slot*>(info);
    PicturePool& pool = Instance();
    std::lock_guard lock(pool.mutex_);
    slot->owner->free.push_back(slot);
  }

  std::mutex mutex_;
  std::unordered_map<size_t, Class> classes_;  // by the pixels' bytes
  std::vector<uchar*> unused_;                 // blocks of kBlock mapped ahead
  size_t mapped_ = 0;                          // all blocks' bytes
};

}  // namespace

void SpareImages::Give(QImage&& image) {
  if (image.isNull() || !image.isDetached()) return;
  std::lock_guard lock(mutex_);
  if (images_.size() < most_) images_.push_back(std::move(image));
}

void SpareImages::Prepare(size_t bytes) { PicturePool::Instance().Prepare(bytes); }

QImage SpareImages::Take(QSize size, bool full_tile) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = images_.rbegin(); it != images_.rend(); ++it) {
      if (it->size() != size) continue;
      QImage image = std::move(*it);
      images_.erase(std::next(it).base());
      return image;
    }
  }
  QImage image = full_tile ? PicturePool::Instance().New(size) : QImage();
  return image.isNull() ? QImage(size, QImage::Format_RGB32) : image;
}

}  // namespace bmp2pyr::viewer
