#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/large_memory.h"
#include "platform/memory_arena.h"

namespace bmp2pyr {

// Leaves new bytes uninitialised: a band's bytes are always written (by a
// read or a reduction) before they are read, and zeroing megabytes first
// would cost a pass over them. With an arena, bytes are cut from it while
// it has room (the bands of a pass, brought in once and reused); otherwise
// bands of a megabyte or more are mapped for huge pages: their first writes
// then fault 2 MiB at a time, not 4 KiB (except where the heap is checked
// for overruns).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  using value_type = T;
  // The arena goes with the bytes when bands are moved or swapped.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  static constexpr size_t kLargeBytes = size_t{1} << 20;

  // Shared: bands may outlive the pass that made them (a read-ahead swaps
  // its buffers with the pass's), and the arena lives as long as any.
  std::shared_ptr<MemoryArena> arena;

  UninitialisedAllocator() = default;
  explicit UninitialisedAllocator(std::shared_ptr<MemoryArena> from) noexcept
      : arena(std::move(from)) {}
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>& other) noexcept : arena(other.arena) {}
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };

  static bool OnHeap(size_t n) { return kHeapIsChecked || n * sizeof(T) < kLargeBytes; }
  T* allocate(size_t n) {
    if (arena) {
      if (void* p = arena->Cut(n * sizeof(T))) return static_cast<T*>(p);
    }
    if (OnHeap(n)) return std::allocator<T>::allocate(n);
    return static_cast<T*>(MapLargeMemory(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (arena && arena->Owns(p)) return;  // the arena's until it goes
    if (OnHeap(n)) {
      std::allocator<T>::deallocate(p, n);
    } else {
      UnmapLargeMemory(p, n * sizeof(T));
    }
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const UninitialisedAllocator<U>& other) const noexcept {
    return arena == other.arena;
  }
};

// Consecutive rows of one image (a source, or a pyramid level), as a row
// source delivers them or a reduction makes them. A pixel is one palette
// index (bytesPerPixel 1) or blue, green, red (bytesPerPixel 3).
//
// Rows may lie in memory in either order, `stride` bytes apart, so that a
// bottom-up file's rows land in the band with one read and no copy.
struct PixelBand {
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> data;
  int32_t rows = 0;
  int32_t width = 0;  // pixels a row
  int bytesPerPixel = 3;
  size_t stride = 0;      // bytes from one row to the next in `data`, >= width * bytesPerPixel
  bool bottomUp = false;  // `data` holds the band's bottom row first

  // Band row k, 0 being the top one.
  const uint8_t* Row(int32_t k) const { return data.data() + Offset(k); }
  uint8_t* Row(int32_t k) { return data.data() + Offset(k); }

  // Lays out `rows` top-down rows of `width` pixels, packed (the content is
  // left as it was). One spare byte at the end lets a 3-byte pixel be moved
  // as a 4-byte word anywhere in the band.
  void Shape(int32_t row_count, int32_t pixel_width, int bytes_per_pixel) {
    rows = row_count;
    width = pixel_width;
    bytesPerPixel = bytes_per_pixel;
    stride = static_cast<size_t>(pixel_width) * static_cast<size_t>(bytes_per_pixel);
    bottomUp = false;
    data.resize(stride * static_cast<size_t>(row_count) + 1);
  }

 private:
  size_t Offset(int32_t k) const {
    return static_cast<size_t>(bottomUp ? rows - 1 - k : k) * stride;
  }
};

}  // namespace bmp2pyr
