/*
 * Keeps decoded tiles in a map and their keys in a list ordered by use. Each entry stores the
 * iterator of its list node, so the two containers must change together. The running byte total
 * grows and shrinks by CostOf, and Insert counts a new tile before MakeRoom evicts from the list's
 * tail.
 */
#include "viewer/tile_cache.h"

#include <algorithm>

namespace bmp2pyr::viewer {

namespace {
constexpr qint64 kBookkeeping = 128;  // map node, list node, QImage header
}

qint64 TileCache::CostOf(const CachedTile& tile) {
  return kBookkeeping + (tile.image.isNull() ? 0 : tile.image.sizeInBytes());
}

qint64 TileCache::CostOf(QSize size) {
  // Widening the first factor keeps the product in 64 bits; 256 x 256 gives 128 + 262144 = 262272.
  return kBookkeeping + qint64{size.width()} * size.height() * 4;  // RGB32
}

const CachedTile* TileCache::Find(const TileKey& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // Splicing relinks the node without invalidating the stored iterator.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return &it->second.tile;
}

const CachedTile* TileCache::Peek(const TileKey& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second.tile;
}

void TileCache::Insert(const TileKey& key, CachedTile tile, bool pinned) {
  if (const auto old = entries_.find(key); old != entries_.end()) {
    bytes_ -= CostOf(old->second.tile);
    uses_.erase(old->second.use);
    entries_.erase(old);
  }
  bytes_ += CostOf(tile);
  uses_.push_front(key);
  entries_[key] = Entry{std::move(tile), pinned, uses_.begin()};
  // The new tile is already counted, so no extra is asked; unpinned and larger than the bound, it
  // is itself evicted here.
  MakeRoom(0);
  peak_ = std::max(peak_, bytes_);
}

void TileCache::MakeRoom(qint64 bytes) {
  // From the least recently used end; pinned tiles stay where they are.
  for (auto it = uses_.end(); bytes_ + bytes > limit_ && it != uses_.begin();) {
    --it;
    auto entry = entries_.find(*it);
    if (entry->second.pinned) continue;
    // Charged before the picture is moved out, while its size is still known.
    bytes_ -= CostOf(entry->second.tile);
    if (spares_) spares_->Give(std::move(entry->second.tile.image));
    entries_.erase(entry);
    it = uses_.erase(it);
  }
}

void TileCache::Clear() {
  entries_.clear();
  uses_.clear();
  bytes_ = 0;
}

}  // namespace bmp2pyr::viewer
