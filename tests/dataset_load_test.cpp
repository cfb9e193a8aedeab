// Whole-dataset loads: the readers together, repeated loads, missing files,
// and every file cut short at every byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dataset/load_dataset.h"
#include "dataset/model.h"
#include "tests/dataset_fixture.h"

namespace bmp2pyr {
namespace {

using test::Bytes;
using test::TempFolder;

// One file of the sample dataset and the offsets where its records end.
struct SampleFile {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<size_t> recordEnds;
};

std::vector<SampleFile> SampleDataset() {
  Bytes ndps;
  std::vector<size_t> ndpsEnds;
  ndps.I16(7).U8(2).Text("OK");
  ndpsEnds.push_back(ndps.size());
  ndps.I16(12).U8(3).Raw({'A', 0, 'B'});
  ndpsEnds.push_back(ndps.size());
  ndps.I16(-3).U8(3).Raw({0xCC, 0xE8, 0xF0});  // "Мир"
  ndpsEnds.push_back(ndps.size());

  // The header's counts (50, 40, 30) are deliberately wrong: the readers
  // replace them with what they find.
  Bytes st;
  st.I32(1).I32(2).I32(3).I32(4).I32(5).I32(50).I32(40).I32(30).I32(-9);
  st.I32(static_cast<int32_t>(ndps.size())).I32(2);
  std::vector<size_t> stEnds;
  st.I32(1).I32(7).I32(0);
  stEnds.push_back(st.size());
  st.I32(2).I32(-1).I32(2).I32(-5);
  stEnds.push_back(st.size());

  Bytes met;
  std::vector<size_t> metEnds;
  met.I16(5).I16(7).I16(2).I32(42).I16(3).I32(100).I32(200).I32(300).I32(400);
  metEnds.push_back(met.size());
  met.I16(-1).I16(0).I16(0).I32(0).I16(1);
  metEnds.push_back(met.size());
  met.I16(8).I16(9).I16(-1).I32(-7).I16(2);
  metEnds.push_back(met.size());

  Bytes pan = Bytes().I32(9).I32(10).I32(11);

  Bytes semBytes;
  std::vector<size_t> semEnds;
  semBytes.U8(3).I32(10).I32(20).Text("ABC");
  semEnds.push_back(semBytes.size());
  semBytes.U8(0).I32(1).I32(2);
  semEnds.push_back(semBytes.size());
  semBytes.U8(2).I32(-1).I32(-2).Raw({0xDF, 0x00});
  semEnds.push_back(semBytes.size());

  Bytes sem2Bytes;
  std::vector<size_t> sem2Ends;
  sem2Bytes.U8(1).I32(3).I32(4).Text("x");
  sem2Ends.push_back(sem2Bytes.size());
  sem2Bytes.U8(0).I32(5).I32(6);
  sem2Ends.push_back(sem2Bytes.size());

  return {{"struct.dat", st, stEnds},        {"met.dat", met, metEnds},
          {"pan_num.dat", pan, {4, 8, 12}},  {"sem.dat", semBytes, semEnds},
          {"sem2.dat", sem2Bytes, sem2Ends}, {"ndps.dat", ndps, ndpsEnds}};
}

void WriteAll(const TempFolder& dir, const std::vector<SampleFile>& files) {
  for (const SampleFile& f : files) dir.Write(f.name, f.bytes);
}

TEST(LoadDataset, LoadsEveryFileAndReplacesTheHeaderCounts) {
  TempFolder dir;
  WriteAll(dir, SampleDataset());
  DatasetModel m;
  LoadDataset(dir.path(), m);

  EXPECT_EQ(m.headerValue1, 1);
  EXPECT_EQ(m.headerValue5, 5);
  EXPECT_EQ(m.headerValue9, -9);
  EXPECT_EQ(m.ndpsSize, 17);
  EXPECT_EQ(m.cellsPerRow, 2);
  EXPECT_EQ(m.structTable, (std::vector<StructRow>{{{7}, {}}, {{-1, 2}, {}}}));
  EXPECT_EQ(m.structRowCount, 2);

  EXPECT_EQ(m.objectCount, 3);
  ASSERT_EQ(m.objects.size(), 3u);
  EXPECT_EQ(m.objects[0].panNum, 9);
  EXPECT_EQ(m.objects[0].points, (std::vector<IPoint>{{100, 200}, {300, 400}}));
  EXPECT_EQ(m.objects[1].metValue1, -1);
  EXPECT_EQ(m.objects[2].panNum, 11);
  EXPECT_EQ(m.objects[2].pointCount, -1);
  EXPECT_EQ(m.pointTotal, 2);

  EXPECT_EQ(m.semCount, 3);
  ASSERT_EQ(m.semTable.size(), 3u);
  EXPECT_EQ(m.semTable[2].text, (std::vector<uint8_t>{0xDF, 0x00}));
  EXPECT_EQ(m.sem2Count, 2);
  ASSERT_EQ(m.sem2Table.size(), 2u);
  EXPECT_EQ(m.sem2Table[1].value2, 6);

  ASSERT_EQ(m.ndps.size(), 3u);
  EXPECT_EQ(m.ndps[1].name, "A");
  EXPECT_EQ(m.ndps[2].name, "\xCC\xE8\xF0");
  EXPECT_EQ(m.ndps[2].code, -3);
}

TEST(LoadDataset, LoadingAgainGivesTheSameModel) {
  TempFolder dir;
  WriteAll(dir, SampleDataset());
  DatasetModel once;
  LoadDataset(dir.path(), once);
  DatasetModel twice;
  LoadDataset(dir.path(), twice);
  LoadDataset(dir.path(), twice);
  EXPECT_EQ(twice, once);
  EXPECT_EQ(twice.ndps.size(), 3u);
  EXPECT_EQ(twice.structTable.size(), 2u);
}

TEST(LoadDataset, MissingFilesLoadAsEmpty) {
  DatasetModel m;
  LoadDataset("/nonexistent/b2p/dataset", m);
  EXPECT_EQ(m, DatasetModel{});

  // A loaded dataset, then a folder where files are missing: nothing of the
  // first load survives.
  TempFolder dir;
  const std::vector<SampleFile> files = SampleDataset();
  WriteAll(dir, files);
  LoadDataset(dir.path(), m);
  dir.Remove("ndps.dat");
  dir.Remove("met.dat");
  DatasetModel expected;
  LoadDataset(dir.path(), expected);
  LoadDataset(dir.path(), m);
  EXPECT_EQ(m, expected);
  EXPECT_EQ(m.ndpsSize, 17);
  EXPECT_TRUE(m.ndps.empty());
  EXPECT_TRUE(m.objects.empty());
  EXPECT_EQ(m.objectCount, 0);
  EXPECT_EQ(m.semCount, 3);

  // Without struct.dat, ndpsSize is 0 and ndps.dat is not read at all.
  WriteAll(dir, files);
  dir.Remove("struct.dat");
  LoadDataset(dir.path(), m);
  EXPECT_EQ(m.ndpsSize, 0);
  EXPECT_TRUE(m.ndps.empty());
  EXPECT_EQ(m.objectCount, 3);
}

// What a load gives when one file is cut to `length` bytes, derived from the
// full load: the records that end within the cut are kept, the rest go.
using Trim = std::function<void(DatasetModel&, size_t kept, size_t length)>;

void KeepObjects(DatasetModel& m, size_t kept) {
  m.objects.resize(kept);
  m.objectCount = static_cast<int32_t>(kept);
  m.pointTotal = 0;
  for (const Obj& o : m.objects) m.pointTotal += static_cast<int32_t>(o.points.size());
}

TEST(LoadDataset, EveryFileCutShortAtEveryByte) {
  const std::vector<SampleFile> files = SampleDataset();
  TempFolder dir;
  WriteAll(dir, files);
  DatasetModel full;
  LoadDataset(dir.path(), full);

  struct Cut {
    const char* file;
    Trim trim;
  };
  const Cut cuts[] = {
      {"struct.dat",
       [](DatasetModel& m, size_t kept, size_t length) {
         if (length < 44) {  // no header: every header member stays 0
           m.headerValue1 = m.headerValue2 = m.headerValue3 = m.headerValue4 = 0;
           m.headerValue5 = m.headerValue9 = m.ndpsSize = m.cellsPerRow = 0;
           m.ndps.clear();  // ndpsSize 0 reads no names
         }
         m.structTable.resize(kept);
         m.structRowCount = static_cast<int32_t>(kept);
       }},
      {"met.dat", [](DatasetModel& m, size_t kept, size_t) { KeepObjects(m, kept); }},
      {"pan_num.dat",
       [](DatasetModel& m, size_t kept, size_t) {
         for (size_t i = kept; i < m.objects.size(); ++i) m.objects[i].panNum = 0;
       }},
      {"sem.dat",
       [](DatasetModel& m, size_t kept, size_t) {
         m.semTable.resize(kept);
         m.semCount = static_cast<int32_t>(kept);
       }},
      {"sem2.dat",
       [](DatasetModel& m, size_t kept, size_t) {
         m.sem2Table.resize(kept);
         m.sem2Count = static_cast<int32_t>(kept);
       }},
      {"ndps.dat", [](DatasetModel& m, size_t kept, size_t) { m.ndps.resize(kept); }},
  };

  for (const Cut& cut : cuts) {
    const auto file = std::find_if(files.begin(), files.end(),
                                   [&](const SampleFile& f) { return f.name == cut.file; });
    ASSERT_NE(file, files.end());
    for (size_t length = 0; length < file->bytes.size(); ++length) {
      SCOPED_TRACE(std::string(cut.file) + " cut to " + std::to_string(length) + " bytes");
      dir.Write(file->name, {file->bytes.begin(), file->bytes.begin() + length});
      const size_t kept =
          static_cast<size_t>(std::count_if(file->recordEnds.begin(), file->recordEnds.end(),
                                            [&](size_t end) { return end <= length; }));
      DatasetModel expected = full;
      cut.trim(expected, kept, length);
      DatasetModel m;
      LoadDataset(dir.path(), m);
      EXPECT_EQ(m, expected);
    }
    dir.Write(file->name, file->bytes);
  }
}

// A 64 MiB file of zeros (sparse: it takes no disk) is 22 million empty
// names in ndps.dat, or 16 million rows of one empty cell in struct.dat, all
// valid. Loading one is held to a small multiple of its size: the file read
// once, the tables (ndps 7 bytes a 3-byte record, struct 8 bytes a 4-byte
// cell) and their growth while filling stay well under 8 times the file. Each
// load runs in a child of its own so its peak resident size can be measured.
TEST(LoadDataset, SparseFilesLoadInMemoryBoundedByTheirSize) {
  constexpr off_t kFileSize = off_t{64} << 20;
  constexpr long kBoundKiB = 8 * (kFileSize >> 10);
  struct Case {
    const char* what;
    int32_t ndpsSize;
    int32_t cellsPerRow;
    const char* sparseFile;
    size_t ndps;
    size_t rows;
  };
  const Case cases[] = {
      {"ndps.dat of empty names", 0x7FFFFFFF, 0, "ndps.dat", kFileSize / 3, 0},
      {"struct.dat of empty cells", 0, 1, "struct.dat", 0, (kFileSize - 44) / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    Bytes header;
    for (int i = 0; i < 9; ++i) header.I32(0);
    dir.Write("struct.dat", header.I32(c.ndpsSize).I32(c.cellsPerRow));
    if (std::string(c.sparseFile) == "ndps.dat") dir.Write("ndps.dat", {});
    ASSERT_EQ(::truncate((dir.path() + "/" + c.sparseFile).c_str(), kFileSize), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DatasetModel m;
      LoadDataset(dir.path(), m);
      // Exit 0 only if everything was loaded, so the bound is not met by
      // loading nothing.
      ::_exit(m.ndps.size() == c.ndps && m.structTable.size() == c.rows ? 0 : 3);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child loaded other counts than expected";
    EXPECT_LT(usage.ru_maxrss, kBoundKiB) << "peak resident KiB";
  }
}

}  // namespace
}  // namespace bmp2pyr
