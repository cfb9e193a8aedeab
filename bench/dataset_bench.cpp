// Loads a generated dataset with a 256 MiB met.dat and compares the load time
// with a plain whole-file read of the same six files (best of 3 each). The
// loader's target is within 3x of the read.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset/dataset_files.h"
#include "dataset/load_dataset.h"
#include "dataset/model.h"
#include "platform/byte_cursor.h"
#include "platform/error.h"
#include "platform/file.h"

namespace {

using namespace bmp2pyr;

constexpr uint64_t kMetBytes = uint64_t{256} << 20;
constexpr int kRuns = 3;

// The seed is fixed and shared by every writer below, so a run generates the same bytes each time
// as long as the order of the Next() calls stays the same.
uint32_t g_seed = 12345;
// Linear congruential step, wrapping modulo 2^32. The low bits of such a generator repeat after
// very short periods (the lowest just alternates), so they are shifted out; the result lies in 0
// to 2^24 - 1.
uint32_t Next() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WritableFile file = WritableFile::CreateOrTruncate(path);
  file.WriteAll(bytes);
  file.Close();
}

// Appends without clearing, so the caller empties the buffer between records. The fixed part is
// 2+2+2+4+2 = 12 bytes and each point adds two 32-bit values; the point count must fit in 16 bits.
void AppendMetRecord(std::vector<uint8_t>& out, int points) {
  AppendU16(out, static_cast<uint16_t>(Next()));
  AppendU16(out, static_cast<uint16_t>(Next()));
  AppendU16(out, static_cast<uint16_t>(points));
  AppendU32(out, Next());
  AppendU16(out, static_cast<uint16_t>(Next()));
  for (int k = 0; k < points; ++k) {
    AppendU32(out, Next());
    AppendU32(out, Next());
  }
}

// met.dat of exactly kMetBytes: records of 0 to 255 points, the last one or
// two sized to fill the remainder (every record is 12 + 8n bytes). Returns
// the number of objects.
int64_t WriteMet(const std::string& path) {
  WritableFile file = WritableFile::CreateOrTruncate(path);
  BufferedWriter writer(file);
  std::vector<uint8_t> record;
  uint64_t size = 0;
  int64_t objects = 0;
  constexpr uint64_t kLargest = 12 + 8 * 255;
  auto put = [&](int points) {
    record.clear();
    AppendMetRecord(record, points);
    writer.Write(record);
    size += record.size();
    ++objects;
  };
  while (size + 2 * kLargest < kMetBytes) put(static_cast<int>(Next() % 256));
  // The loop stops with more than 2052 and at most 4104 bytes left. Records are 4 modulo 8 bytes
  // long, so one record can fill the rest only if the rest is 4 modulo 8 too. Otherwise an empty
  // record takes 12 bytes first: 4104 becomes 4092, and (4092 - 12) / 8 gives a last record of 510
  // points.
  uint64_t rest = kMetBytes - size;
  if (rest % 8 == 0) {
    put(0);
    rest -= 12;
  }
  put(static_cast<int>((rest - 12) / 8));
  writer.Flush();
  file.Close();
  return objects;
}

// The object count must be the one WriteMet returned, since the pan file gets one 32-bit value per
// object.
void WriteSmallFiles(const std::string& dir, int64_t objects) {
  std::vector<uint8_t> pan;
  for (int64_t i = 0; i < objects; ++i) AppendU32(pan, Next());
  WriteFile(DatasetFilePath(dir, kPanNumFile), pan);

  for (std::string_view name : {kSemFile, kSem2File}) {
    std::vector<uint8_t> sem;
    for (int i = 0; i < 20000; ++i) {
      const uint8_t length = static_cast<uint8_t>(Next() % 128);
      AppendU8(sem, length);
      AppendU32(sem, Next());
      AppendU32(sem, Next());
      for (int k = 0; k < length; ++k) AppendU8(sem, static_cast<uint8_t>(0xC0 + Next() % 64));
    }
    WriteFile(DatasetFilePath(dir, name), sem);
  }

  // Built before the struct file, whose header stores this table's size in bytes. Ids run from 0
  // without duplicates, and lengths are 1 to 40, so no name is empty.
  std::vector<uint8_t> ndps;
  for (int i = 0; i < 5000; ++i) {
    const uint8_t length = static_cast<uint8_t>(1 + Next() % 40);
    AppendU16(ndps, static_cast<uint16_t>(i));
    AppendU8(ndps, length);
    for (int k = 0; k < length; ++k) AppendU8(ndps, static_cast<uint8_t>(0xC0 + Next() % 64));
  }

  std::vector<uint8_t> st;
  // The last header value, 4, is the number of cells per row and must match the inner loop below.
  const uint32_t header[11] = {1, 2, 3, 4, 5, 0, 0, 0, 9, static_cast<uint32_t>(ndps.size()), 4};
  for (uint32_t v : header) AppendU32(st, v);
  for (int row = 0; row < 1000; ++row) {
    for (int cell = 0; cell < 4; ++cell) {
      const uint32_t n = Next() % 8;
      AppendU32(st, n);
      for (uint32_t k = 0; k < n; ++k) AppendU32(st, Next());
    }
  }
  WriteFile(DatasetFilePath(dir, kStructFile), st);
  WriteFile(DatasetFilePath(dir, kNdpsFile), ndps);
}

// The callable returns its own time, so it decides what is measured and can keep setup and cleanup
// out. The minimum is the run least disturbed by other load.
template <typename F>
double BestSeconds(F&& run) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) best = std::min(best, run());
  return best;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "b2p_dataset_bench_XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on dir holds the real folder name.
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int status = 0;
  try {
    std::printf("generating dataset in %s ...\n", dir.c_str());
    const int64_t objects = WriteMet(DatasetFilePath(dir, kMetFile));
    WriteSmallFiles(dir, objects);

    const std::string_view names[] = {kStructFile, kMetFile,  kPanNumFile,
                                      kSemFile,    kSem2File, kNdpsFile};
    uint64_t total = 0;
    auto readAll = [&] {
      const auto start = std::chrono::steady_clock::now();
      // Reset on each call, as the lambda runs several times and the total printed later must
      // cover one pass.
      total = 0;
      for (std::string_view name : names) {
        std::vector<uint8_t> bytes;
        TryReadWholeFile(DatasetFilePath(dir, name), bytes);
        total += bytes.size();
      }
      return Seconds(start);
    };
    readAll();  // warms the page cache for both measurements

    const double readSeconds = BestSeconds(readAll);
    DatasetModel model;
    const double loadSeconds = BestSeconds([&] {
      // A new model per run, so each load starts from empty.
      DatasetModel fresh;
      const auto start = std::chrono::steady_clock::now();
      LoadDataset(dir, fresh);
      const double seconds = Seconds(start);
      model = std::move(fresh);  // freed outside the timed part
      return seconds;
    });

    std::printf(
        "files: %llu bytes (met.dat %llu); loaded %d objects, %d points, %zu+%zu sem, %zu names\n",
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(kMetBytes),
        model.objectCount, model.pointTotal, model.semTable.size(), model.sem2Table.size(),
        model.ndps.size());
    // A wrong object count fails the run, while a missed ratio target is only printed and leaves
    // the exit status alone.
    if (model.objectCount != objects) {
      std::fprintf(stderr, "loaded %d objects, generated %lld\n", model.objectCount,
                   static_cast<long long>(objects));
      status = 1;
    }
    const double ratio = loadSeconds / readSeconds;
    std::printf("plain read   : %8.1f ms (best of %d)\n", readSeconds * 1e3, kRuns);
    std::printf("LoadDataset  : %8.1f ms (best of %d)\n", loadSeconds * 1e3, kRuns);
    std::printf("ratio        : %8.2fx (target <= 3x: %s)\n", ratio,
                ratio <= 3.0 ? "met" : "NOT met");
  } catch (const Error& e) {
    std::fprintf(stderr, "dataset_bench: %s\n", e.what());
    status = 1;
  }
  // Reached after a caught Error as well, so the generated files are removed then too. With the
  // error code overload a failed removal does not throw and does not change the status.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
