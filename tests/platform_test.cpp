#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/early_sync.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/large_memory.h"
#include "platform/number.h"
#include "platform/path.h"
#include "platform/staged_output.h"
#include "platform/work_gang.h"

namespace bmp2pyr {
namespace {

// Each block starts on a huge page and holds what was asked, apart from the
// others; the trimmed ends of the over-mapping must not cut into it.
TEST(LargeMemory, BlocksAreAlignedWholeAndApart) {
  constexpr size_t kHuge = size_t{2} << 20;
  const size_t sizes[] = {1, 4096, kHuge - 1, kHuge, 5 * (size_t{1} << 20) + 7};
  std::vector<std::pair<uint8_t*, size_t>> blocks;
  for (const size_t size : sizes) {
    for (const bool populate : {false, true}) {
      auto* p = static_cast<uint8_t*>(MapLargeMemory(size, populate));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u) << size;
      EXPECT_GE(LargeMemoryBytes(size), size);
      EXPECT_EQ(LargeMemoryBytes(size) % kHuge, 0u);
      std::memset(p, static_cast<int>(blocks.size() + 1), LargeMemoryBytes(size));
      blocks.emplace_back(p, size);
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto [p, size] = blocks[i];
    const auto mark = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(p[0], mark);
    EXPECT_EQ(p[LargeMemoryBytes(size) - 1], mark);
    UnmapLargeMemory(p, size);
  }
}

TEST(ReadNumber, LeadingIntegerRule) {
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {
      {"110", 110},
      {" 64abc", 64},
      {"-5", -5},
      {"abc", 0},
      {"", 0},
      {"\t\n+7x", 7},
      {"- 5", 0},
      {"+-3", 0},
      {"007", 7},
      {"12 34", 12},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999999999999", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadNumber(c.text), c.want) << '"' << c.text << '"';
}

TEST(FolderOfPath, CutsAtTheLastSlash) {
  EXPECT_EQ(FolderOfPath("/maps/city.bmp"), "/maps");
  EXPECT_EQ(FolderOfPath("/maps/"), "/maps");
  EXPECT_EQ(FolderOfPath("/city.bmp"), "");
  EXPECT_EQ(FolderOfPath("a/b/c.dat"), "a/b");
}

TEST(FolderOfPath, NoSlashNamesThePath) {
  try {
    FolderOfPath("city.bmp");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "city.bmp: no folder in this path");
    EXPECT_EQ(e.file(), "city.bmp");
    EXPECT_TRUE(IsNoFolderError(e));
  }
  EXPECT_FALSE(IsNoFolderError(Error("city.bmp", "cannot open")));
  EXPECT_FALSE(IsNoFolderError(Error("Range check error")));
}

// Only regular files are read: a FIFO without a writer would block the
// opener for good, a folder or a device is no image.
TEST(File, OpenReadRefusesWhatIsNotARegularFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("b2p-open-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  sock_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {(dir / "fifo").string(), "(a FIFO)"},
      {sock_path, "(a socket)"},
      {dir.string(), "(a folder)"},
      {"/dev/null", "(a device)"},
  };
  for (const auto& c : cases) {
    try {
      ReadableFile::Open(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": not a regular file " + c.kind);
    }
  }
  ::close(sock);
  fs::remove_all(dir);
}

// The file an error is about travels as a field: names holding ": " (where a
// reader of the message would cut) come back whole, and the message is
// still "file: detail".
TEST(Error, NamesItsFileAsAField) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("b2p-error-" + std::to_string(::getpid()));
  fs::create_directories(dir / "a: b");
  const std::string missing = (dir / "a: b" / "missing: c.bmp").string();
  const std::string in_the_way = (dir / "x: y").string();
  { WritableFile::CreateOrTruncate(in_the_way); }
  const std::string gone = (dir / "gone: z").string();
  const OutputNames outputs = [](std::string_view name) { return name == "1.pyr"; };
  const struct {
    std::function<void()> run;
    std::string file;
    std::string detail;
  } cases[] = {
      {[&] { ReadableFile::Open(missing); }, missing, "cannot open: No such file or directory"},
      {[&] { StagedOutput out(in_the_way, outputs); }, in_the_way, "not a folder"},
      {[&] {
         StagedOutput out(gone, outputs);
         fs::remove(gone);  // the folder goes while the run holds it
         out.Create("1.pyr");
       },
       gone, "cannot write into the output folder: No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.file << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.file(), c.file);
      EXPECT_EQ(e.detail(), c.detail);
      EXPECT_EQ(std::string(e.what()), c.file + ": " + c.detail);
    }
  }
  fs::remove_all(dir);
}

// A handle offers what it was opened for: the compiler refuses a read on a
// file opened for writing. A staged file opened for reading too reads back
// what it wrote and is committed like any other.
template <typename F>
concept CanRead = requires(const F& f, std::span<uint8_t> out) {
  f.ReadAt(0, out);
};
template <typename F>
concept CanWrite = requires(F& f, std::span<const uint8_t> in) {
  f.WriteAll(in);
};

TEST(File, HandlesOfferOnlyWhatTheyWereOpenedFor) {
  static_assert(CanRead<ReadableFile> && !CanWrite<ReadableFile>);
  static_assert(!CanRead<WritableFile> && CanWrite<WritableFile>);
  static_assert(CanRead<ReadWriteFile> && CanWrite<ReadWriteFile>);

  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("b2p-rw-" + std::to_string(::getpid()));
  {
    StagedOutput out(folder.string(), [](std::string_view name) { return name == "a.pmtiles"; });
    ReadWriteFile& file = out.CreateReadWrite("a.pmtiles");
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    file.WriteAllAt(100, bytes);
    std::vector<uint8_t> back(5);
    file.ReadExactAt(100, back);
    EXPECT_EQ(back, bytes);
    out.Commit();
  }
  std::vector<uint8_t> whole;
  ASSERT_TRUE(TryReadWholeFile((folder / "a.pmtiles").string(), whole));
  ASSERT_EQ(whole.size(), 105u);
  EXPECT_EQ(whole[104], 5);
  fs::remove_all(folder);
}

// Files synced on the side while their writers go on: requests from several
// threads, before and after a Finish, for growing files; a sync that fails
// comes out of Finish, as a later fsync of the file may not say it again.
// A staged output that syncs early and is abandoned leaves nothing, and one
// that commits keeps every byte.
TEST(EarlySync, SyncsWhileFilesGrowAndReportsAFailure) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("b2p-early-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<uint8_t> block(64 << 10, 7);
  {
    WritableFile a = WritableFile::CreateExclusive((dir / "a").string());
    WritableFile b = WritableFile::CreateExclusive((dir / "b").string());
    EarlySync sync;
    for (int round = 0; round < 2; ++round) {  // the thread stops and starts again
      std::thread writer([&] {
        for (int i = 0; i < 32; ++i) {
          a.WriteAll(block);
          sync.Request(a);
        }
      });
      for (int i = 0; i < 8; ++i) {
        b.WriteAll(block);
        sync.Request(b);
        sync.Request(a);
      }
      writer.join();
      sync.Finish();
    }
    EXPECT_EQ(a.Size(), 64u * block.size());
    EXPECT_EQ(b.Size(), 16u * block.size());

    WritableFile closed = WritableFile::CreateExclusive((dir / "closed").string());
    closed.Close();
    sync.Request(b);
    sync.Request(closed);
    try {
      sync.Finish();
      ADD_FAILURE() << "a failed sync went unsaid";
    } catch (const Error& e) {
      EXPECT_EQ(e.file(), (dir / "closed").string());
    }
    EXPECT_NO_THROW(sync.Finish());  // said once
  }

  const OutputNames outputs = [](std::string_view name) { return name == "1.pyr"; };
  for (const bool commit : {false, true}) {
    const fs::path folder = dir / (commit ? "committed" : "abandoned");
    {
      StagedOutput out(folder.string(), outputs);
      WritableFile& file = out.Create("1.pyr");
      for (int i = 0; i < 16; ++i) {
        file.WriteAll(block);
        out.SyncEarly(file);
      }
      if (commit) out.Commit();
    }
    if (!commit) {
      EXPECT_FALSE(fs::exists(folder)) << "the folder it made stays";
      continue;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string()[0] != '.') names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"1.pyr"});
    EXPECT_EQ(fs::file_size(folder / "1.pyr"), 16u * block.size());
  }
  fs::remove_all(dir);
}

// Units run on the caller and on the threads waiting in HelpUntil, each
// once, no seat on two threads at once; the error of the lowest unit that
// threw comes out, whoever ran it.
TEST(WorkGang, HelpersRunUnitsAndTheLowestErrorWins) {
  WorkGang gang(3);
  std::atomic<bool> done{false};
  std::vector<std::thread> helpers;
  for (int i = 0; i < 2; ++i) {
    helpers.emplace_back([&] { gang.HelpUntil([&] { return done.load(); }); });
  }
  constexpr int32_t kUnits = 200;
  std::vector<std::atomic<int>> runs(kUnits);
  std::array<std::atomic<int>, 3> in_seat{};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<bool> seat_shared{false};
  // Unit 0 waits until another thread has run a unit: it cannot end unless
  // a helper joins.
  const auto work = [&](int32_t unit, int seat) {
    if (in_seat[seat]++ != 0) seat_shared = true;
    ++runs[unit];
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    if (unit == 0) {
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (threads.size() > 1) break;
        }
        std::this_thread::yield();
      }
    }
    --in_seat[seat];
  };
  gang.Run(kUnits, work);
  for (int32_t unit = 0; unit < kUnits; ++unit) EXPECT_EQ(runs[unit], 1) << unit;
  EXPECT_GE(threads.size(), 2u);
  EXPECT_FALSE(seat_shared);

  // Units 37 and 120 throw, 37 after a pause, so that with helpers 120 is
  // likely to throw first: 37's error is the one, and every unit below it
  // ran, with or without helpers.
  for (const int seats : {1, 3}) {
    SCOPED_TRACE(seats);
    WorkGang alone(1);
    WorkGang& used = seats == 1 ? alone : gang;
    std::vector<std::atomic<int>> ran(kUnits);
    try {
      used.Run(kUnits, [&](int32_t unit, int) {
        ++ran[unit];
        if (unit == 37) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (unit == 120 || unit == 37) throw Error("unit " + std::to_string(unit));
      });
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "unit 37");
    }
    for (int32_t unit = 0; unit < 37; ++unit) EXPECT_EQ(ran[unit], 1) << unit;
  }
  done = true;
  gang.Wake();
  for (std::thread& t : helpers) t.join();
}

}  // namespace
}  // namespace bmp2pyr
