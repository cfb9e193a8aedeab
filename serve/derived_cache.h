#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace bmp2pyr {

// The tiles a server derived (decoded, cut or padded, encoded again),
// kept so each is made once: at most `capacity_bytes` of encoded bytes,
// the least recently used leaving first. Thread-safe; the bytes handed out
// stay valid while the caller holds them, cached or not.
class DerivedCache {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

  explicit DerivedCache(size_t capacity_bytes) : capacity_(capacity_bytes) {}

  // The bytes kept under `key`, or null.
  Bytes Find(const std::string& key);
  // Keeps `bytes` under `key` (a tile larger than the whole cache is not
  // kept).
  void Put(const std::string& key, Bytes bytes);

  size_t bytes() const;

 private:
  struct Item {
    std::string key;
    Bytes bytes;
  };
  size_t capacity_;
  mutable std::mutex mutex_;
  size_t held_ = 0;
  std::list<Item> order_;  // most recent first
  std::unordered_map<std::string, std::list<Item>::iterator> where_;
};

}  // namespace bmp2pyr
