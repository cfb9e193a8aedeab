#pragma once

#include <cstddef>

namespace bmp2pyr {

// Anonymous memory of `bytes`, rounded up to whole 2 MiB and mapped at a
// 2 MiB boundary, offered to the kernel for transparent huge pages.
// Megabytes first written page by page cost a fault for every 4 KiB; on the
// virtual machines measured each fault took 10 to 20 us, more than the work
// done on the page. In huge pages a fault brings 2 MiB. With `populate` the
// pages are brought in before it returns. Throws std::bad_alloc when nothing
// can be mapped.
void* MapLargeMemory(size_t bytes, bool populate = false);

// The bytes MapLargeMemory(bytes) gives: `bytes` rounded up to whole 2 MiB.
size_t LargeMemoryBytes(size_t bytes);

// Returns memory that MapLargeMemory(bytes) gave.
void UnmapLargeMemory(void* memory, size_t bytes) noexcept;

// True in AddressSanitizer builds, whose heap catches overruns that mapped
// memory would hide: there, large buffers stay on the heap.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHeapIsChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kHeapIsChecked = true;
#else
inline constexpr bool kHeapIsChecked = false;
#endif
#else
inline constexpr bool kHeapIsChecked = false;
#endif

}  // namespace bmp2pyr
