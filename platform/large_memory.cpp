#include "platform/large_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace bmp2pyr {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

// Whole huge pages: a part of one would be faulted 4 KiB at a time.
size_t HugePageRounded(size_t bytes) {
  return (std::max<size_t>(bytes, 1) + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

size_t LargeMemoryBytes(size_t bytes) { return HugePageRounded(bytes); }

void* MapLargeMemory(size_t bytes, bool populate) {
  const size_t size = HugePageRounded(bytes);
  // Over-map by a huge page, then cut both ends so the start is aligned.
  const size_t mapped = size + kHugePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (start > base) munmap(p, start - base);
  const uintptr_t end = base + mapped;
  if (end > start + size) munmap(reinterpret_cast<void*>(start + size), end - (start + size));
  auto* memory = reinterpret_cast<void*>(start);
  // Advice only: without huge pages the memory is still good.
  madvise(memory, size, MADV_HUGEPAGE);
  if (populate) {
    auto* bytes_at = static_cast<volatile unsigned char*>(memory);
    for (size_t at = 0; at < size; at += kPage) bytes_at[at] = 0;
  }
  return memory;
}

void UnmapLargeMemory(void* memory, size_t bytes) noexcept {
  if (memory) munmap(memory, HugePageRounded(bytes));
}

}  // namespace bmp2pyr
