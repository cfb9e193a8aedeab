/*
 * A recency list owns the entries and a map finds them by key; one mutex keeps both in step with
 * the byte total.
 */
#include "serve/derived_cache.h"

namespace bmp2pyr {

DerivedCache::Bytes DerivedCache::Find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = where_.find(key);
  if (it == where_.end()) return nullptr;
  // Splicing relinks the node, so the iterator in `where_` stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->bytes;
}

void DerivedCache::Put(const std::string& key, Bytes bytes) {
  if (!bytes || bytes->size() > capacity_) return;
  std::lock_guard lock(mutex_);
  if (where_.count(key)) return;  // another thread made it too
  held_ += bytes->size();
  order_.push_front({key, std::move(bytes)});
  where_[key] = order_.begin();
  // At capacity 100, 90 held plus 30 evicts from the back; the new item, fitting alone, survives.
  while (held_ > capacity_ && !order_.empty()) {
    held_ -= order_.back().bytes->size();
    // Erased before the pop, which destroys the key read here.
    where_.erase(order_.back().key);
    order_.pop_back();
  }
}

size_t DerivedCache::bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace bmp2pyr
