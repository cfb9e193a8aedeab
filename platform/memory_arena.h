#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace bmp2pyr {

// One block of address space, mapped once for huge pages, that the buffers
// reused for a whole job are cut from: pages come in 2 MiB at a time as
// buffers are first written, and go back to the kernel (which zeroes them
// again for their next user) only when the job ends. Buffers are cut back
// to back, so none wastes the rest of a huge page, and only what is cut is
// ever brought in: an arena sized for the worst case costs nothing more.
// Cutting never frees: a buffer given back stays where it was.
class MemoryArena {
 public:
  // Maps `bytes` (on the heap where the heap is checked for overruns).
  // Throws std::bad_alloc.
  explicit MemoryArena(size_t bytes);
  ~MemoryArena();
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  // `bytes` from the arena, aligned for any pixel row, or nullptr when
  // what is left is too small (the caller then allocates on its own, and
  // the miss is counted). Safe from any thread.
  void* Cut(size_t bytes);

  // True when `p` came from Cut (and so must not be freed elsewhere).
  bool Owns(const void* p) const;

  // How many Cut calls found the arena too small.
  int64_t misses() const;

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  mutable std::mutex mutex_;
  size_t used_ = 0;     // guarded by mutex_
  int64_t misses_ = 0;  // guarded by mutex_
};

}  // namespace bmp2pyr
