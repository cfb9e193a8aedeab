// The record of a pyramid's source: its text both ways, and the question a
// conversion asks before it replaces a folder's pyramid.
#include "pyramid/source_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/path.h"
#include "pyramid/level_format.h"
#include "tests/bmp_fixture.h"

namespace bmp2pyr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The literal pins the stored form itself, which a round trip alone cannot: a writer and a parser
// changed together would still agree with each other while records already in folders stopped
// parsing.
TEST(SourceRecord, TextRoundTrips) {
  EXPECT_EQ(SourceRecordText({"/scans/map8.bmp", 1234, 1700000000123456789}),
            "bmp2pyr source 1\nsize 1234\nmtime-ns 1700000000123456789\n"
            "path /scans/map8.bmp\n");
  // A line feed would end the path's line early and a back slash starts an escape, so both must be
  // escaped on writing and restored on reading. The numbers include the limits of their types, and
  // the bytes 0xff and 0x01 must pass through unchanged, as a path need not be valid UTF-8.
  const SourceRecord records[] = {
      {"/a", 0, 0},
      {"/two\nlines\\n and a \\ back slash.bmp", UINT64_MAX, INT64_MIN},
      {"/ends in a back slash\\", 1, -1},
      {"/a b/\xff\x01.tif", 5, INT64_MAX},
  };
  for (const SourceRecord& r : records) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(ParseSourceRecord(SourceRecordText(r)), r);
  }
}

TEST(SourceRecord, OnlyItsExactFormParses) {
  const std::string good = "bmp2pyr source 1\nsize 12\nmtime-ns -3\npath /x.bmp\n";
  // Shows that the base text parses, so that a refusal below comes from what its variant changes.
  // The size 18446744073709551616 is UINT64_MAX + 1 and must be refused, not wrapped to 0; 012,
  // +12 and -0 are refused because a number has one spelling only.
  ASSERT_TRUE(ParseSourceRecord(good));
  for (const std::string& text : {
           std::string(),
           std::string("bmp2pyr source 2\nsize 12\nmtime-ns -3\npath /x.bmp\n"),
           std::string("bmp2pyr source 1\nsize 12\nmtime-ns -3\npath /x.bmp"),  // no last LF
           good + "more\n",
           std::string("bmp2pyr source 1\nmtime-ns -3\nsize 12\npath /x.bmp\n"),
           std::string("bmp2pyr source 1\nsize 12\nmtime-ns -3\npath x.bmp\n"),  // relative
           std::string("bmp2pyr source 1\nsize 12\nmtime-ns -3\npath /x\\t.bmp\n"),
           std::string("bmp2pyr source 1\nsize 12\nmtime-ns -3\npath /x\\\n"),
           std::string("bmp2pyr source 1\nsize 012\nmtime-ns -3\npath /x.bmp\n"),
           std::string("bmp2pyr source 1\nsize -12\nmtime-ns -3\npath /x.bmp\n"),
           std::string("bmp2pyr source 1\nsize +12\nmtime-ns -3\npath /x.bmp\n"),
           std::string("bmp2pyr source 1\nsize 12\nmtime-ns -0\npath /x.bmp\n"),
           std::string("bmp2pyr source 1\nsize 18446744073709551616\nmtime-ns 1\npath /x\n"),
           std::string("bmp2pyr source 1\nsize  12\nmtime-ns -3\npath /x.bmp\n"),
           std::string("bmp2pyr source 1\nsize 12\nmtime-ns -3\npath\n"),
       }) {
    EXPECT_FALSE(ParseSourceRecord(text)) << text;
  }
}

TEST(SourceRecord, OfAFileAsItIsNow) {
  TempFolder dir;
  testing::WriteFile(dir / "a.bmp", std::vector<uint8_t>(77, 'a'));
  fs::create_directories(dir.path() / "sub");
  // The folder sub exists, so this spelling does reach the file; the record must still hold the
  // plain path.
  const SourceRecord r = RecordOfSource(dir / "sub/../a.bmp");
  EXPECT_EQ(r.path, dir / "a.bmp");
  EXPECT_EQ(r.size, 77u);
  struct stat st;
  ASSERT_EQ(::stat((dir / "a.bmp").c_str(), &st), 0);
  EXPECT_EQ(r.mtimeNs, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
  EXPECT_THROW(RecordOfSource(dir / "missing.bmp"), Error);
}

// Another source is one the record names by another path that is not the
// same file; a folder without a record, or with a file that is no record,
// names none.
TEST(SourceRecord, OtherRecordedSourceTellsWhoseFolderItIs) {
  TempFolder dir;
  testing::WriteFile(dir / "a.bmp", {'a'});
  testing::WriteFile(dir / "b.bmp", {'b'});
  fs::create_directories(dir.path() / "out");
  // The link leads back to the folder itself, so link/a.bmp is a.bmp under a second path.
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  const std::string out = dir / "out";
  EXPECT_EQ(OtherRecordedSource(out, dir / "a.bmp"), std::nullopt);  // no record

  const std::string record = PathIn(out, kSourceRecordName);
  const std::string text = SourceRecordText(RecordOfSource(dir / "a.bmp"));
  testing::WriteFile(record, {text.begin(), text.end()});
  EXPECT_EQ(OtherRecordedSource(out, dir / "a.bmp"), std::nullopt);
  EXPECT_EQ(OtherRecordedSource(out, dir / "link/a.bmp"), std::nullopt);
  EXPECT_EQ(OtherRecordedSource(out, dir / "b.bmp"), dir / "a.bmp");
  // A source that does not exist cannot be the recorded file, so a.bmp is still named.
  EXPECT_EQ(OtherRecordedSource(out, dir / "missing.bmp"), dir / "a.bmp");

  // With a valid record b.bmp got a.bmp as its answer, so the empty answer here is due to the
  // unparsable record alone.
  testing::WriteFile(record, {'n', 'o', 't', 'e', 's'});
  EXPECT_EQ(OtherRecordedSource(out, dir / "b.bmp"), std::nullopt);
}

}  // namespace
}  // namespace bmp2pyr
