#include "platform/memory_arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/large_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define BMP2PYR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BMP2PYR_ASAN 1
#endif
#endif
#ifdef BMP2PYR_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace bmp2pyr {
namespace {

constexpr size_t kAlignment = 64;  // a cache line
// Where the heap is checked, a gap the checker watches follows each buffer,
// so an overrun into the next buffer is caught as on the heap.
constexpr size_t kGap = kHeapIsChecked ? 64 : 0;

}  // namespace

MemoryArena::MemoryArena(size_t bytes) : size_(bytes) {
  if (kHeapIsChecked) {
    base_ = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size_, 1)));
    if (!base_) throw std::bad_alloc();
#ifdef BMP2PYR_ASAN
    ASAN_POISON_MEMORY_REGION(base_, size_);
#endif
  } else {
    base_ = static_cast<uint8_t*>(MapLargeMemory(size_));
  }
}

MemoryArena::~MemoryArena() {
  if (kHeapIsChecked) {
#ifdef BMP2PYR_ASAN
    ASAN_UNPOISON_MEMORY_REGION(base_, size_);
#endif
    std::free(base_);
  } else {
    UnmapLargeMemory(base_, size_);
  }
}

void* MemoryArena::Cut(size_t bytes) {
  const size_t rounded = (bytes + kGap + kAlignment - 1) / kAlignment * kAlignment;
  std::lock_guard lock(mutex_);
  if (rounded > size_ - used_) {
    ++misses_;
    return nullptr;
  }
  void* p = base_ + used_;
  used_ += rounded;
#ifdef BMP2PYR_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
  return p;
}

bool MemoryArena::Owns(const void* p) const {
  const auto* byte = static_cast<const uint8_t*>(p);
  return byte >= base_ && byte < base_ + size_;
}

int64_t MemoryArena::misses() const {
  std::lock_guard lock(mutex_);
  return misses_;
}

}  // namespace bmp2pyr
