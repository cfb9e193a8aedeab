#pragma once

#include <QImage>
#include <list>
#include <memory>
#include <unordered_map>

#include "viewer/spare_images.h"
#include "viewer/tile_key.h"

namespace bmp2pyr::viewer {

// A decoded tile: its picture, or a null picture for a tile without pixels.
struct CachedTile {
  QImage image;
  bool hasPixels() const { return !image.isNull(); }
};

// Decoded tiles within a byte bound: inserting past the bound drops the least
// recently used tiles first. Pinned tiles (the overview) are never dropped
// but count against the bound. Used from one thread (the GUI's).
class TileCache {
 public:
  explicit TileCache(qint64 limit_bytes) : limit_(limit_bytes) {}
  // Evicted pictures go to `spares` from now on (none: they are freed).
  void SetSpares(std::shared_ptr<SpareImages> spares) { spares_ = std::move(spares); }

  // The tile, marked as just used; null when absent.
  const CachedTile* Find(const TileKey& key);
  // The tile without marking it used.
  const CachedTile* Peek(const TileKey& key) const;
  bool Contains(const TileKey& key) const { return entries_.count(key) != 0; }

  // Adds or replaces a tile, then drops unpinned tiles, least recently used
  // first, until the cache is within its bound again.
  void Insert(const TileKey& key, CachedTile tile, bool pinned = false);
  // Drops unpinned tiles, least recently used first, until `bytes` more fit
  // within the bound: room for the tiles being decoded, so that the cache
  // and the pictures on their way to it stay within the bound together.
  void MakeRoom(qint64 bytes);
  void Clear();

  qint64 bytes() const { return bytes_; }
  qint64 limit() const { return limit_; }
  // The most the cache has held after any Insert returned.
  qint64 peakBytes() const { return peak_; }
  size_t size() const { return entries_.size(); }

  // What a tile costs against the bound: its pixels plus bookkeeping.
  static qint64 CostOf(const CachedTile& tile);
  // That of a tile whose picture will be `size`.
  static qint64 CostOf(QSize size);

 private:
  struct Entry {
    CachedTile tile;
    bool pinned = false;
    std::list<TileKey>::iterator use;
  };
  qint64 limit_;
  std::shared_ptr<SpareImages> spares_;
  qint64 bytes_ = 0;
  qint64 peak_ = 0;
  std::list<TileKey> uses_;  // most recent first
  std::unordered_map<TileKey, Entry, TileKeyHash> entries_;
};

}  // namespace bmp2pyr::viewer
