// The output folder as a database keeps its files: one writer at a time,
// commits finished after a crash, leftovers of dead runs cleared, and level
// files checked field by field.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "platform/commit_record.h"
#include "platform/error.h"
#include "platform/folder_lock.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/level_format.h"
#include "pyramid/level_inspector.h"
#include "pyramid/pyramid_inspector.h"
#include "pyramid/pyramid_reader.h"
#include "pyramid/source_record.h"
#include "tests/bmp_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using testing::MakeBmp;
using testing::Snapshot;
using testing::TempFolder;

// Two sources whose pyramids differ in every file and in depth.
struct Sources {
  Sources() {
    testing::WriteFile(dir / "a.bmp", MakeBmp({.width = 300, .height = 200, .bits = 8}));
    testing::WriteFile(dir / "b.bmp", MakeBmp({.width = 90, .height = 70}));
  }
  // What converting `name` alone into a fresh folder gives.
  std::map<std::string, std::vector<uint8_t>> Alone(const std::string& name) {
    testing::TestHost host;
    BuildPyramid(Request(name, "alone-" + name), host);
    return Snapshot(dir.path() / ("alone-" + name));
  }
  ConversionRequest Request(const std::string& name, const std::string& out) const {
    return {dir / name, dir / out, 10, Compression::kJpeg, Resample::kNearest, {}};
  }
  TempFolder dir;
};

// These tests put the pyramids of both sources into one folder in turn:
// each conversion replaces the other's, as --overwrite makes it.
ConversionOptions Replacing() {
  ConversionOptions options;
  options.replaceOtherSource = true;
  return options;
}

ConversionOptions WithHook(std::function<void(int)> hook, bool wait = true) {
  ConversionOptions options = Replacing();
  options.jobs = 1;
  options.waitForFolder = wait;
  options.commitHook = std::move(hook);
  return options;
}

// A run paused in the middle of its commit holds the folder: a second run
// waits for it (or fails at once with --no-wait), and the folder ends up as
// one whole pyramid, the second run's; both report the truth.
TEST(OutputFolder, ConversionsRacingIntoOneFolderTakeTurns) {
  for (const bool wait : {true, false}) {
    for (const auto& [first, second] : {std::pair{"a.bmp", "b.bmp"}, std::pair{"b.bmp", "a.bmp"}}) {
      SCOPED_TRACE(std::string(first) + " then " + second + (wait ? "" : ", no wait"));
      Sources s;
      std::promise<void> in_commit, go_on;
      auto go = go_on.get_future().share();
      std::string paused_error;
      std::thread paused([&] {
        testing::TestHost host;
        try {
          BuildPyramid(s.Request(first, "out"), host, WithHook([&](int step) {
                         if (step != 1) return;
                         in_commit.set_value();
                         go.wait();
                       }));
        } catch (const Error& e) {
          paused_error = e.what();
        }
      });
      in_commit.get_future().wait();  // the first run has put 1.pyr in place, not the rest

      int waits = 0;
      bool released = false;
      auto release = [&] {
        if (!std::exchange(released, true)) go_on.set_value();
      };
      struct WaitingHost : testing::TestHost {
        std::function<void()> onWait;
        void WaitingForOutputFolder(const std::string&) override { onWait(); }
      } waiting;
      waiting.onWait = [&] {
        ++waits;
        release();
      };
      if (wait) {
        BuildPyramid(s.Request(second, "out"), waiting, WithHook({}));
        release();  // a run that did not wait must not leave the first paused
        paused.join();
        EXPECT_EQ(paused_error, "");
        EXPECT_GE(waits, 1);
        EXPECT_TRUE(Snapshot(s.dir.path() / "out") == s.Alone(second));
      } else {
        try {
          BuildPyramid(s.Request(second, "out"), waiting, WithHook({}, false));
          ADD_FAILURE() << "no error";
        } catch (const Error& e) {
          EXPECT_EQ(std::string(e.what()),
                    s.dir / "out" + ": another conversion is writing into this folder");
        }
        release();
        paused.join();
        EXPECT_EQ(paused_error, "");
        EXPECT_TRUE(Snapshot(s.dir.path() / "out") == s.Alone(first));
      }
    }
  }
}

// A run that dies after its commit record and one rename (simulated by
// ending the process there) leaves a commit that `info` warns of and that
// the next writer, or repair, finishes.
TEST(OutputFolder, ACommitCutShortIsFinishedByTheNextWriter) {
  for (const bool by_repair : {true, false}) {
    SCOPED_TRACE(by_repair ? "repair" : "next conversion");
    Sources s;
    testing::TestHost host;
    BuildPyramid(s.Request("b.bmp", "out"), host);  // an older pyramid in place
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testing::TestHost child_host;
      try {
        BuildPyramid(s.Request("a.bmp", "out"), child_host, WithHook([](int step) {
                       if (step == 1) ::_exit(0);
                     }));
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string out = s.dir / "out";
    ASSERT_TRUE(HasPendingCommit(out));
    const LevelFileInfo info = InspectLevelFile(out + "/1.pyr");
    ASSERT_EQ(info.warnings.size(), 1u);
    EXPECT_NE(info.warnings[0].find("pyrtool repair " + out), std::string::npos);

    if (by_repair) {
      const FolderLock lock(out, {});
      const RepairReport report = RepairFolder(out, lock, IsPyramidFileName);
      EXPECT_TRUE(report.finishedCommit);
      EXPECT_TRUE(Snapshot(out) == s.Alone("a.bmp"));  // rolled forward, whole
    } else {
      BuildPyramid(s.Request("b.bmp", "out"), host, Replacing());
      EXPECT_TRUE(Snapshot(out) == s.Alone("b.bmp"));
    }
    EXPECT_FALSE(HasPendingCommit(out));
    EXPECT_TRUE(InspectLevelFile(out + "/1.pyr").warnings.empty());
  }
}

// A commit that fails once its record is durable (an fsync's EIO, say)
// takes its record away before its staged files, so neither the run nor a
// later repair carries out the removals of a commit that did not happen.
TEST(OutputFolder, ACommitFailingAfterItsRecordLosesNoFile) {
  Sources s;
  testing::TestHost host;
  BuildPyramid(s.Request("a.bmp", "out"), host);  // 8-bit: deeper, with a colour table
  const auto old_pyramid = Snapshot(s.dir.path() / "out");
  EXPECT_THROW(BuildPyramid(s.Request("b.bmp", "out"), host, WithHook([](int step) {
                              if (step == 0) throw Error("injected failure");
                            })),
               Error);
  const std::string out = s.dir / "out";
  EXPECT_FALSE(HasPendingCommit(out));
  EXPECT_TRUE(Snapshot(out) == old_pyramid);
  EXPECT_EQ(ReadSourceRecord(out)->path, s.dir / "a.bmp");
  const FolderLock lock(out, {});
  RepairFolder(out, lock, IsPyramidFileName);
  EXPECT_TRUE(Snapshot(out) == old_pyramid);
}

// A record whose staged files are gone (an older release deleted them after
// a failed commit) cannot be finished: it is dropped without its removals,
// and an old file it had set aside comes back.
TEST(OutputFolder, ARecordWithoutItsStagedFilesIsDropped) {
  for (const bool set_aside : {false, true}) {
    SCOPED_TRACE(set_aside ? "old 1.pyr set aside" : "old 1.pyr in place");
    TempFolder dir;
    const fs::path out = dir.path();
    testing::WriteFile(out / (set_aside ? ".1.pyr.tmp-7-0.old" : "1.pyr"), {'o', 'l', 'd'});
    testing::WriteFile(out / "5.pyr", {'5'});
    testing::WriteFile(out / "colorTable.txt", {'c'});
    const std::string record =
        "bmp2pyr commit\nrename .1.pyr.tmp-7-0 1.pyr\nrename .2.pyr.tmp-7-1 2.pyr\n"
        "remove .1.pyr.tmp-7-0.old\nremove 5.pyr\nremove colorTable.txt\nend\n";
    testing::WriteFile(out / kCommitRecordName, {record.begin(), record.end()});
    const FolderLock lock(out, {});
    const RepairReport report = RepairFolder(out, lock, IsPyramidFileName);
    EXPECT_TRUE(report.droppedCommit);
    EXPECT_FALSE(report.finishedCommit);
    const std::map<std::string, std::vector<uint8_t>> want{
        {"1.pyr", {'o', 'l', 'd'}}, {"5.pyr", {'5'}}, {"colorTable.txt", {'c'}}};
    EXPECT_TRUE(Snapshot(out) == want);
  }
}

// Only a record of the exact form a commit writes, naming only staging and
// pyramid files, and owned by the user running, is acted on: a planted one
// renames and removes nothing.
TEST(OutputFolder, APlantedRecordTouchesNothing) {
  const std::vector<std::string> records{
      "bmp2pyr commit\nremove notes.txt\nend\n",
      "bmp2pyr commit\nrename .1.pyr.tmp-1-0 notes.txt\nend\n",
      "bmp2pyr commit\nrename notes.txt 1.pyr\nend\n",
      "bmp2pyr commit\nrename .1.pyr.tmp-1-0 1.pyr\nremove  notes.txt\nend\n",
      "bmp2pyr commit\nrename .1.pyr.tmp-1-0 1.pyr extra\nend\n",
      "bmp2pyr commit\nremove 1.pyr\nend\nremove notes.txt\n",
  };
  for (const bool foreign : {false, true}) {
    for (const std::string& record : records) {
      SCOPED_TRACE(record + (foreign ? " (another user's)" : ""));
      if (foreign && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
      TempFolder dir;
      const fs::path out = dir.path();
      testing::WriteFile(out / "notes.txt", {'n'});
      testing::WriteFile(out / "1.pyr", {'1'});
      testing::WriteFile(out / ".1.pyr.tmp-1-0", {'s'});
      testing::WriteFile(out / kCommitRecordName, {record.begin(), record.end()});
      if (foreign) {
        ASSERT_EQ(::chown((out / kCommitRecordName).c_str(), 4242, 4242), 0);
        ASSERT_EQ(::chown((out / ".1.pyr.tmp-1-0").c_str(), 4242, 4242), 0);
      }
      const FolderLock lock(out, {});
      const RepairReport report = RepairFolder(out, lock, IsPyramidFileName);
      EXPECT_FALSE(report.finishedCommit);
      EXPECT_FALSE(report.ignoredRecord.empty());
      EXPECT_EQ(fs::exists(out / kCommitRecordName), foreign);
      EXPECT_EQ(testing::ReadFile(out / "notes.txt"), std::vector<uint8_t>{'n'});
      EXPECT_EQ(testing::ReadFile(out / "1.pyr"), std::vector<uint8_t>{'1'});
      // Our own run's staging is debris; another user's file is not ours to delete.
      EXPECT_EQ(fs::exists(out / ".1.pyr.tmp-1-0"), foreign);
      EXPECT_EQ(report.leftoversKept, foreign ? 1 : 0);
    }
  }
}

// A huge (sparse) record is refused by its size, not read whole: the repair
// stays small (a child does it, so that its peak memory is its own).
TEST(OutputFolder, AHugeRecordIsNotRead) {
  TempFolder dir;
  testing::WriteFile(dir.path() / "1.pyr", {'1'});
  const std::string record = (dir.path() / kCommitRecordName).string();
  testing::WriteFile(record, {'b'});
  ASSERT_EQ(::truncate(record.c_str(), off_t{2} << 30), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const FolderLock lock(dir.path(), {});
    const RepairReport report = RepairFolder(dir.path(), lock, IsPyramidFileName);
    ::_exit(report.ignoredRecord.empty() ? 1 : 0);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "peak KiB of the repair";
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(testing::ReadFile(dir.path() / "1.pyr"), std::vector<uint8_t>{'1'});
}

// A source that is one of the files a conversion into its folder would
// write, remove or take for debris is refused before any work, and kept.
TEST(OutputFolder, ASourceAmongTheOutputsIsRefused) {
  // The last case names the folder through a link of its own.
  for (const std::string path :
       {"out/1.pyr", "out/colorTable.txt", "out/.1.pyr.tmp-1-0", "via-link/2.pyr"}) {
    SCOPED_TRACE(path);
    Sources s;
    testing::TestHost host;
    BuildPyramid(s.Request("b.bmp", "out"), host);  // 3 levels
    const fs::path out = s.dir.path() / "out";
    fs::create_directory_symlink(out, s.dir.path() / "via-link");
    const fs::path source = s.dir.path() / path;
    fs::remove(source);
    fs::copy_file(s.dir.path() / "a.bmp", source);  // 8-bit: writes colorTable.txt
    ConversionRequest request = s.Request("a.bmp", "out");
    request.sourcePath = source.string();
    const auto before = Snapshot(out);
    EXPECT_THROW(BuildPyramid(request, host), Error);
    EXPECT_TRUE(Snapshot(out) == before);
  }
}

// Converts b.bmp into the folder "out", which holds a.bmp's pyramid (300 x
// 200 in 4 levels), on a thread of its own, each step of its commit slowed
// down; meanwhile calls `read` on the folder, which says what it found
// wrong or "", until the writer is done (bounded in time, as slow as a
// sanitizer makes it) or `read` finds something. Returns the first thing
// found; `during_commit` counts the reads that overlapped the commit (began
// before the writer was done and ended after the commit had begun).
std::string ReadWhileCommitting(const std::function<std::string(const std::string&)>& read,
                                int& during_commit) {
  Sources s;
  testing::TestHost host;
  BuildPyramid(s.Request("a.bmp", "out"), host);
  const std::string out = s.dir / "out";
  std::atomic<bool> committing{false}, done{false};
  std::thread writer([&] {
    testing::TestHost writer_host;
    BuildPyramid(s.Request("b.bmp", "out"), writer_host, WithHook([&](int) {
                   committing = true;
                   std::this_thread::sleep_for(std::chrono::milliseconds(25));
                 }));
    done = true;
  });
  during_commit = 0;
  std::string found;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done && found.empty() && std::chrono::steady_clock::now() < give_up) {
    const bool writer_done = done;
    found = read(out);
    during_commit += !writer_done && committing;
  }
  writer.join();
  return found;
}

// Readers opening the folder while a commit renames its levels one by one
// (slowed down here) see the old pyramid or the new one, never a mix.
TEST(OutputFolder, ReadersNeverSeeACommitHalfDone) {
  int during_commit = 0;
  // The first pyramid seen that is not one whole pyramid.
  const std::string mixed = ReadWhileCommitting(
      [](const std::string& out) {
        const Pyramid pyramid = Pyramid::Open(out);
        // Each level is level 1 halved as often as its number says: one pyramid.
        const int32_t width = pyramid.levels().front().width();
        bool whole = (width == 300 && pyramid.levels().size() == 4) ||
                     (width == 90 && pyramid.levels().size() == 3);
        for (const PyramidLevel& level : pyramid.levels()) {
          whole = whole && level.width() == width / level.scale;
        }
        std::string mix;
        if (!whole) {
          for (const PyramidLevel& level : pyramid.levels()) {
            mix +=
                std::to_string(level.number) + ".pyr " + std::to_string(level.width()) + " wide; ";
          }
        }
        return mix;
      },
      during_commit);
  EXPECT_EQ(mixed, "");
  EXPECT_GT(during_commit, 0);
}

// pyrtool info's check reads the same way: a folder checked while a commit
// renames its levels is one whole pyramid, never INVALID for the commit.
TEST(OutputFolder, InfoNeverChecksACommitHalfDone) {
  int during_commit = 0;
  const std::string invalid = ReadWhileCommitting(
      [](const std::string& out) {
        const PyramidInfo checked = InspectPyramid(out, InspectDepth::kIndex);
        if (checked.valid()) return std::string();
        return checked.problems.empty() ? std::string("a level") : checked.problems.front();
      },
      during_commit);
  EXPECT_EQ(invalid, "");
  EXPECT_GT(during_commit, 0);
}

// Whatever a writer finds of staging while it holds the lock is a dead
// run's: removed, and nothing that merely looks like it.
TEST(OutputFolder, LeftoversOfDeadRunsGoAndNothingElse) {
  Sources s;
  fs::create_directories(s.dir.path() / "out");
  const std::vector<std::string> leftovers{".1.pyr.tmp-4242-0", ".12.pyr.tmp-1-7.old",
                                           ".colorTable.txt.tmp-99-3", ".bmp2pyr-commit.tmp"};
  const std::vector<std::string> kept{"1.pyr.tmp-4242-0",   ".1.pyr.tmp-x-0", ".0.pyr.tmp-1-1",
                                      ".notes.txt.tmp-1-1", "notes.txt",      ".hidden"};
  for (const auto& name : leftovers) testing::WriteFile(s.dir.path() / "out" / name, {'x'});
  for (const auto& name : kept) testing::WriteFile(s.dir.path() / "out" / name, {'y'});
  testing::TestHost host;
  BuildPyramid(s.Request("b.bmp", "out"), host);
  auto want = s.Alone("b.bmp");
  for (const auto& name : kept) want[name] = {'y'};
  EXPECT_TRUE(Snapshot(s.dir.path() / "out") == want);
}

// A folder whose record names another source is refused under its lock,
// before anything is written, unless the caller replaces it; a folder
// without a record is replaced as before records were written.
TEST(OutputFolder, AnotherSourcesPyramidIsReplacedOnlyWhenAskedTo) {
  Sources s;
  testing::TestHost host;
  BuildPyramid(s.Request("a.bmp", "out"), host);
  const std::string out = s.dir / "out";
  const auto a_pyramid = Snapshot(out);
  ASSERT_EQ(ReadSourceRecord(out)->path, s.dir / "a.bmp");
  try {
    BuildPyramid(s.Request("b.bmp", "out"), host);
    ADD_FAILURE() << "no error";
  } catch (const OtherSourceError& e) {
    EXPECT_EQ(std::string(e.what()), out + ": holds the pyramid of " + s.dir / "a.bmp");
    EXPECT_EQ(e.otherSource(), s.dir / "a.bmp");
  }
  EXPECT_TRUE(Snapshot(out) == a_pyramid);
  BuildPyramid(s.Request("a.bmp", "out"), host);  // its own source again
  EXPECT_TRUE(Snapshot(out) == a_pyramid);

  BuildPyramid(s.Request("b.bmp", "out"), host, Replacing());
  EXPECT_TRUE(Snapshot(out) == s.Alone("b.bmp"));
  fs::remove(s.dir.path() / "out" / kSourceRecordName);
  BuildPyramid(s.Request("a.bmp", "out"), host);
  EXPECT_TRUE(Snapshot(out) == a_pyramid);
}

// A 24-bit pyramid over an 8-bit one takes the old colour table away, but
// only a file of the colour table's form.
TEST(OutputFolder, AnOlderColourTableGoesUnderA24BitPyramid) {
  Sources s;
  testing::TestHost host;
  BuildPyramid(s.Request("a.bmp", "out"), host);
  ASSERT_TRUE(fs::exists(s.dir.path() / "out/colorTable.txt"));
  BuildPyramid(s.Request("b.bmp", "out"), host, Replacing());
  EXPECT_FALSE(fs::exists(s.dir.path() / "out/colorTable.txt"));

  testing::WriteFile(s.dir.path() / "out/colorTable.txt", {'m', 'i', 'n', 'e'});
  BuildPyramid(s.Request("b.bmp", "out"), host);
  EXPECT_EQ(testing::ReadFile(s.dir.path() / "out/colorTable.txt"),
            (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
}

// Every header field is checked against the format, and the problem names
// the field.
TEST(OutputFolder, InfoChecksEveryHeaderField) {
  Sources s;
  testing::TestHost host;
  BuildPyramid(s.Request("a.bmp", "out"), host);
  const std::string level = s.dir / "out/1.pyr";
  const auto good = testing::ReadFile(level);
  ASSERT_TRUE(InspectLevelFile(level).valid());
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    auto file = good;
    // Index by index: GCC 12 at -O3 misreads std::copy here as writing into an empty array.
    for (size_t i = 0; i < bytes.size(); ++i) file[at + i] = bytes[i];
    return file;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    const char* problem;
  } cases[] = {
      {"colour mode", patched(13, {7}), "colour mode 7: must be 0 (24-bit) or 2 (8-bit palette)"},
      {"compression", patched(16, {9}), "compression 9: must be 0 to 3"},
      {"reserved", patched(17, {1}), "reserved flag 1: must be 0"},
      {"width", patched(5, {0xFB, 0xFF, 0xFF, 0xFF}), "level width -5: must be positive"},
      {"height", patched(9, {0, 0, 0, 0}), "level height 0: must be positive"},
      // 300 x 200 with edge 10 is 30 x 20 tiles; edge 20 would be 15 x 10.
      {"grid", patched(14, {20, 0}),
       "tile count 600 does not fit a 300 x 200 level with tile edge 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(level, c.file);
    const LevelFileInfo info = InspectLevelFile(level);
    ASSERT_FALSE(info.valid());
    EXPECT_EQ(info.problems[0].rfind(c.problem, 0), 0u) << info.problems[0];
  }
}

}  // namespace
}  // namespace bmp2pyr
