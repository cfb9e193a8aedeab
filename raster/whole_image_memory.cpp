#include "raster/whole_image_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// The first line of a small text file (without its newline); empty when it
// cannot be read.
std::string FirstLine(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return {};
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return {};
  line[std::strcspn(line, "\n")] = '\0';
  return line;
}

// "123" as a number; UINT64_MAX for "max" or anything else.
uint64_t NumberOrNoLimit(const std::string& text) {
  unsigned long long value = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%llu%c", &value, &rest) != 1) return UINT64_MAX;
  return value;
}

// MemAvailable of /proc/meminfo in bytes; UINT64_MAX when not said.
uint64_t MemAvailable() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return UINT64_MAX;
  uint64_t bytes = UINT64_MAX;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = uint64_t{kib} * 1024;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

// The value of `key` in a "key value" file such as memory.stat; 0 when
// not there.
uint64_t StatValue(const std::string& path, const char* key) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return 0;
  uint64_t value = 0;
  char name[128];
  unsigned long long number = 0;
  while (std::fscanf(f, "%127s %llu", name, &number) == 2) {
    if (std::strcmp(name, key) == 0) {
      value = number;
      break;
    }
  }
  std::fclose(f);
  return value;
}

// The least headroom of the memory cgroup at `root` + `group` and of its
// parents: the cap (file `cap`) less the use (file `use`), where the use
// counts file pages not recently used (`inactive`, in memory.stat) as free,
// since the kernel takes them back before it kills. UINT64_MAX when none is
// capped (version 1 writes "no cap" as a huge number).
uint64_t HeadroomUnder(const std::string& root, std::string group, const char* cap, const char* use,
                       const char* inactive) {
  uint64_t headroom = UINT64_MAX;
  for (;;) {
    const std::string dir = root + (group == "/" ? std::string() : group);
    const uint64_t most = NumberOrNoLimit(FirstLine(dir + "/" + cap));
    uint64_t used = NumberOrNoLimit(FirstLine(dir + "/" + use));
    if (most < (uint64_t{1} << 62) && used != UINT64_MAX) {
      used -= std::min(used, StatValue(dir + "/memory.stat", inactive));
      headroom = std::min(headroom, most > used ? most - used : 0);
    }
    if (group == "/") return headroom;
    const size_t slash = group.find_last_of('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
}

// The headroom of this process's memory cgroup: version 2 ("0::/path" in
// /proc/self/cgroup) or version 1 ("N:memory:/path").
uint64_t CgroupHeadroom() {
  std::FILE* f = std::fopen("/proc/self/cgroup", "re");
  if (!f) return UINT64_MAX;
  uint64_t headroom = UINT64_MAX;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::string entry = line;
    entry.erase(entry.find_last_not_of('\n') + 1);
    const size_t first = entry.find(':');
    const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
    if (second == std::string::npos || entry.compare(second + 1, 1, "/") != 0) continue;
    const std::string controllers = entry.substr(first + 1, second - first - 1);
    const std::string group = entry.substr(second + 1);
    if (entry.compare(0, first, "0") == 0 && controllers.empty()) {
      headroom = std::min(headroom, HeadroomUnder("/sys/fs/cgroup", group, "memory.max",
                                                  "memory.current", "inactive_file"));
    } else if (controllers == "memory") {
      headroom =
          std::min(headroom, HeadroomUnder("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes",
                                           "memory.usage_in_bytes", "total_inactive_file"));
    }
  }
  std::fclose(f);
  return headroom;
}

}  // namespace

uint64_t AvailableMemoryBytes() {
  const uint64_t available = std::min(MemAvailable(), CgroupHeadroom());
  return available == UINT64_MAX ? PhysicalMemoryBytes() : available;
}

void RefuseWholeImageBeyondMemory(const std::string& name, const std::string& what, uint64_t need) {
  const uint64_t available = AvailableMemoryBytes();
  if (need <= available) return;
  throw Error(name, what + " needs " + MemoryText(need) + " to hold the whole image, and " +
                        MemoryText(available) + " is available");
}

}  // namespace bmp2pyr
