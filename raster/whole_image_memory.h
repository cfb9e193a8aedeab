#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace bmp2pyr {

// For the sources that need a whole image in memory at once (interlaced
// PNG, progressive JPEG): how much that is, said as a user reads it, and
// whether the machine has it at all.

// "57 MiB" below a GiB (rounded up, so a small need never reads as 0),
// "3.4 GiB" from there on.
inline std::string MemoryText(uint64_t bytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  char text[32];
  if (bytes < kGiB) {
    std::snprintf(text, sizeof text, "%llu MiB",
                  static_cast<unsigned long long>((bytes + kMiB - 1) / kMiB));
  } else {
    std::snprintf(text, sizeof text, "%.1f GiB",
                  static_cast<double>(bytes) / static_cast<double>(kGiB));
  }
  return text;
}

// The machine's physical memory. More than that cannot be held at once
// without thrashing: an allocation the kernel grants on credit (overcommit)
// would end in the out-of-memory killer, not in a message.
inline uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;  // unknown: let the allocation decide
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

// The memory this process may still take without pushing out what others
// hold or meeting a cap: the kernel's MemAvailable, and no more than the
// headroom under the memory cap of this process's cgroup and of its
// parents, version 1 or 2 (a container's or a service's cap, where the
// out-of-memory killer strikes long before physical memory runs out). The physical
// memory where /proc/meminfo says nothing. Never throws.
uint64_t AvailableMemoryBytes();

// Refuses, before anything is allocated for it, an image that must be held
// whole (`what`, e.g. "a progressive 60000 x 60000 JPEG") and needs more
// than AvailableMemoryBytes(). Throws Error "<name>: <what> needs X GiB to
// hold the whole image, and Y GiB is available".
void RefuseWholeImageBeyondMemory(const std::string& name, const std::string& what, uint64_t need);

}  // namespace bmp2pyr
