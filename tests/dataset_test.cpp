// The five dataset readers on small files: the format's worked examples and
// the cases around them, reader by reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dataset/cp1251.h"
#include "dataset/model.h"
#include "dataset/ndps_reader.h"
#include "dataset/objects_reader.h"
#include "dataset/sem_reader.h"
#include "dataset/struct_reader.h"
#include "tests/dataset_fixture.h"

namespace bmp2pyr {
namespace {

using test::Bytes;
using test::TempFolder;

// Ten zero values and then cellsPerRow make up the whole 44-byte header of struct.dat, with the
// cell count at offset 40. Bytes appended to the result are therefore the first bytes of the
// table.
Bytes HeaderWithCells(int32_t cellsPerRow) {
  Bytes b;
  for (int i = 0; i < 10; ++i) b.I32(0);
  return b.I32(cellsPerRow);
}

TEST(LoadStruct, HeaderWorkedExample) {
  TempFolder dir;
  // Eleven little-endian 32-bit values, 44 bytes in all: FF FF FF FF reads as -1, which shows the
  // fields are signed, and 14 00 00 00 reads as 20.
  dir.Write("struct.dat", {0x01, 0,    0,    0,    0x02, 0, 0, 0, 0x03, 0, 0, 0, 0x04, 0, 0, 0,
                           0x05, 0,    0,    0,    0x07, 0, 0, 0, 0x02, 0, 0, 0, 0x00, 0, 0, 0,
                           0xFF, 0xFF, 0xFF, 0xFF, 0x14, 0, 0, 0, 0x03, 0, 0, 0});
  DatasetModel m;
  LoadStruct(m, dir.path());
  EXPECT_EQ(m.headerValue1, 1);
  EXPECT_EQ(m.headerValue2, 2);
  EXPECT_EQ(m.headerValue3, 3);
  EXPECT_EQ(m.headerValue4, 4);
  EXPECT_EQ(m.headerValue5, 5);
  EXPECT_EQ(m.objectCount, 7);
  EXPECT_EQ(m.semCount, 2);
  EXPECT_EQ(m.sem2Count, 0);
  EXPECT_EQ(m.headerValue9, -1);
  EXPECT_EQ(m.ndpsSize, 20);
  EXPECT_EQ(m.cellsPerRow, 3);
  // The file ends with its header, so three cells per row still give no row.
  EXPECT_EQ(m.structRowCount, 0);
  EXPECT_TRUE(m.structTable.empty());
}

TEST(LoadStruct, BodyCases) {
  struct Case {
    // Goes into SCOPED_TRACE, so that a failure in the loop names its case.
    const char* what;
    int32_t cellsPerRow;
    std::vector<uint8_t> body;
    std::vector<StructRow> rows;
  };
  // A cell is a 32-bit count followed by that many 32-bit values, and cellsPerRow cells make a
  // row. In the worked example count 2 takes 10 and 11, and count 0 gives the empty second cell: 4
  // + 8 + 4 = 16 bytes, one row. A row that the file cannot complete is dropped whole. The count
  // 0x7FFFFFFF asks for 8589934588 bytes of values, more than 32 bits can express, so a size
  // worked out in 32 bits would wrap.
  const Case cases[] = {
      {"worked example",
       2,
       {2, 0, 0, 0, 0x0A, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0},
       {{{10, 11}, {}}}},
      {"negative cell count is an empty 4-byte cell",
       2,
       Bytes().I32(-1).I32(1).I32(5),
       {{{}, {5}}}},
      {"second row cut short is dropped", 1, Bytes().I32(1).I32(8).I32(2).I32(9), {{{8}}}},
      {"cell count past the end drops the row", 1, Bytes().I32(0x7FFFFFFF).I32(1), {}},
      {"stray bytes after whole rows", 1, Bytes().I32(0).Raw({1, 2}), {{{}}}},
      {"no cells per row reads no rows", 0, Bytes().I32(0).I32(0), {}},
      {"negative cells per row reads no rows", -3, Bytes().I32(0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Write("struct.dat", Bytes().Append(HeaderWithCells(c.cellsPerRow)).Append(c.body));
    DatasetModel m;
    LoadStruct(m, dir.path());
    EXPECT_EQ(m.cellsPerRow, c.cellsPerRow);
    EXPECT_EQ(m.structTable, c.rows);
    // The row count has no field in the header: it has to agree with the rows actually kept, so a
    // dropped row is not counted.
    EXPECT_EQ(m.structRowCount, static_cast<int32_t>(c.rows.size()));
  }
}

TEST(LoadStruct, ShortOrMissingFileLeavesHeaderZero) {
  TempFolder dir;
  DatasetModel m;
  m.headerValue1 = 9;  // left over from an earlier load
  m.ndpsSize = 9;
  m.structTable = {{{1}}};
  // One byte short of the 44-byte header. Each byte is 0x11, so a field filled from the incomplete
  // header would show up as nonzero.
  dir.Write("struct.dat", std::vector<uint8_t>(43, 0x11));
  LoadStruct(m, dir.path());
  // Comparing whole models also catches the old values set above, which a reader that merely
  // returned early would leave in place.
  EXPECT_EQ(m, DatasetModel{});
  dir.Remove("struct.dat");
  // The model is already empty here, so this call shows that a missing file raises no exception
  // and fills nothing in.
  LoadStruct(m, dir.path());
  EXPECT_EQ(m, DatasetModel{});
}

// Takes pointCount as given instead of deriving it from points, because a record may hold a count
// of -1 and have no points. The pan number comes from pan_num.dat, the other values from met.dat.
Obj MakeObj(int32_t pan, int16_t v1, int16_t v2, int16_t count, int32_t v4, int16_t v5,
            std::vector<IPoint> points) {
  Obj o;
  o.panNum = pan;
  o.metValue1 = v1;
  o.metValue2 = v2;
  o.pointCount = count;
  o.metValue4 = v4;
  o.metValue5 = v5;
  o.points = std::move(points);
  return o;
}

TEST(LoadObjects, Cases) {
  // A 12-byte head (16-bit 5, 7 and 2, 32-bit 42, 16-bit 3) and two points of two 32-bit values
  // each, 28 bytes in all. The third 16-bit value is the point count, and 2C 01 00 00 is 300.
  const std::vector<uint8_t> worked = {0x05, 0,    0x07, 0, 0x02, 0,    0x2A, 0, 0, 0,
                                       0x03, 0,    0x64, 0, 0,    0,    0xC8, 0, 0, 0,
                                       0x2C, 0x01, 0,    0, 0x90, 0x01, 0,    0};
  const Obj workedObj = MakeObj(9, 5, 7, 2, 42, 3, {{100, 200}, {300, 400}});
  // A head with pointCount -1 (FF FF) followed by a second record.
  const Bytes twoRecords =
      Bytes().I16(1).I16(2).I16(-1).I32(-4).I16(-5).I16(6).I16(7).I16(1).I32(8).I16(9).I32(-10).I32(
          11);
  // Pan number 0 is what an object keeps when pan_num.dat has no value for it, so these two serve
  // unchanged in the case without that file.
  const Obj first = MakeObj(0, 1, 2, -1, -4, -5, {});
  const Obj second = MakeObj(0, 6, 7, 1, 8, 9, {{-10, 11}});
  auto withPan = [](Obj o, int32_t pan) {
    o.panNum = pan;
    return o;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> met;
    std::optional<std::vector<uint8_t>> pan;  // nullopt: no pan_num.dat
    std::vector<Obj> objects;
  };
  // Pan numbers go to objects by position. In the shorter pan_num file the six bytes hold one
  // whole value, 3, and half of another, so the second object stays at 0. A met.dat record cut
  // short, in its head or in its points, is dropped whole, while the records before it are kept.
  const Case cases[] = {
      {"worked example", worked, std::vector<uint8_t>{9, 0, 0, 0}, {workedObj}},
      {"surplus pan values are ignored", worked, Bytes().I32(9).I32(77), {workedObj}},
      {"negative count, then the next head",
       twoRecords,
       Bytes().I32(3).I32(4),
       {withPan(first, 3), withPan(second, 4)}},
      {"pan_num shorter than the objects",
       twoRecords,
       Bytes().I32(3).Raw({4, 0}),
       {withPan(first, 3), second}},
      {"pan_num missing", twoRecords, std::nullopt, {first, second}},
      {"a head cut short ends the objects",
       Bytes().Append(worked).Append(twoRecords).Raw({1}),
       Bytes().I32(9).I32(3).I32(4),
       {workedObj, withPan(first, 3), withPan(second, 4)}},
      {"points cut short end the objects",
       Bytes().Append(worked).Append({twoRecords.bytes().begin(), twoRecords.bytes().end() - 1}),
       Bytes().I32(9).I32(3).I32(4),
       {workedObj, withPan(first, 3)}},
      {"empty met.dat", {}, Bytes().I32(1), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Write("met.dat", c.met);
    if (c.pan) dir.Write("pan_num.dat", *c.pan);
    DatasetModel m;
    m.objects = {workedObj};  // an earlier load's objects must not survive
    m.objectCount = 7;
    LoadObjects(m, dir.path());
    EXPECT_EQ(m.objects, c.objects);
    EXPECT_EQ(m.objectCount, static_cast<int32_t>(c.objects.size()));
    // Counts the points held, not the pointCount fields: for twoRecords the total is 0 + 1 = 1,
    // where adding the fields -1 and 1 would give 0.
    int32_t points = 0;
    for (const Obj& o : c.objects) points += static_cast<int32_t>(o.points.size());
    EXPECT_EQ(m.pointTotal, points);
  }
}

// In the struct the text stands between the two values, but in the file it follows both. The
// arguments are in file order and are rearranged here.
sem MakeSem(int8_t length, int32_t v1, int32_t v2, std::string text) {
  return sem{length, v1, std::vector<uint8_t>(text.begin(), text.end()), v2};
}

TEST(LoadSem, Cases) {
  // A length byte, two 32-bit values and then the text: 9 + 3 = 12 bytes for the first record and
  // 9 for the second, which has no text.
  const std::vector<uint8_t> worked = {0x03, 0x0A, 0,    0, 0, 0x14, 0,    0, 0, 'A', 'B',
                                       'C',  0x00, 0x01, 0, 0, 0,    0x02, 0, 0, 0};
  const std::vector<sem> workedTable = {MakeSem(3, 10, 20, "ABC"), MakeSem(0, 1, 2, "")};
  // 127 is the largest length a signed byte holds; the next byte value, 0x80, reads as -128 and
  // ends the table.
  const std::string long127(127, 'z');
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<sem> table;
  };
  // The record after the long text is found only if the reader moves on by exactly 1 + 4 + 4 + 127
  // = 136 bytes.
  const Case cases[] = {
      {"worked example", worked, workedTable},
      {"127-byte text is a 136-byte record",
       Bytes().U8(127).I32(1).I32(2).Text(long127).U8(0).I32(3).I32(4),
       {MakeSem(127, 1, 2, long127), MakeSem(0, 3, 4, "")}},
      {"negative length ends the table", Bytes().Append(worked).U8(0x80).I32(5).I32(6),
       workedTable},
      {"text cut short ends the table", Bytes().Append(worked).U8(4).I32(5).I32(6).Text("abc"),
       workedTable},
      {"empty file", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    // Both readers share the format; each must touch only its own members.
    dir.Write("sem.dat", c.bytes);
    dir.Write("sem2.dat", worked);
    DatasetModel m;
    // 99 matches no expected count, so it shows both that LoadSem replaces semCount and that it
    // leaves sem2Count alone.
    m.semCount = 99;
    m.sem2Count = 99;
    LoadSem(m, dir.path());
    EXPECT_EQ(m.semTable, c.table);
    EXPECT_EQ(m.semCount, static_cast<int32_t>(c.table.size()));
    EXPECT_EQ(m.sem2Count, 99);
    EXPECT_TRUE(m.sem2Table.empty());
    LoadSem2(m, dir.path());
    EXPECT_EQ(m.sem2Table, workedTable);
    EXPECT_EQ(m.sem2Count, 2);
    // Checked again after LoadSem2, which must not disturb the first table.
    EXPECT_EQ(m.semTable, c.table);
  }
}

TEST(LoadNdps, LimitAndRecordCases) {
  // A 16-bit number, a length byte and the text: the first record fills bytes 0 to 4 and the
  // second bytes 5 to 10.
  const std::vector<uint8_t> worked = {0x07, 0, 0x02, 'O', 'K', 0x0C, 0, 0x03, 'A', 0x00, 'B'};
  const Ndp ok{7, 2, "OK"};
  const Ndp a{12, 3, "A"};  // the zero byte ends the name, not the record
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t ndpsSize;
    std::vector<Ndp> ndps;
  };
  // The limit is compared with a record's start, not its end. The second record starts at 5, so
  // limit 6 reads it through to byte 10 and limit 5 leaves it out. The broken records at the end
  // get limit 100, well past the file, so that the record itself and not the limit ends the list.
  const Case cases[] = {
      {"limit 11", worked, 11, {ok, a}},
      {"limit 6: a record starting below it is read whole", worked, 6, {ok, a}},
      {"limit 5", worked, 5, {ok}},
      {"limit 0", worked, 0, {}},
      {"limit -1", worked, -1, {}},
      {"limit beyond the file stops at its end", worked, 1000, {ok, a}},
      {"empty text", Bytes().I16(-2).U8(0), 3, {Ndp{-2, 0, ""}}},
      {"negative length ends the list",
       Bytes().Append(worked).I16(1).U8(0xFF).Text("xyz"),
       100,
       {ok, a}},
      {"text cut short ends the list",
       Bytes().Append(worked).I16(1).U8(4).Text("xyz"),
       100,
       {ok, a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Write("ndps.dat", c.bytes);
    DatasetModel m;
    // LoadNdps takes its limit from the model, where LoadStruct puts it from the header, so
    // struct.dat has to be loaded first.
    m.ndpsSize = c.ndpsSize;
    m.ndps = {ok};  // an earlier load's names must not survive
    LoadNdps(m, dir.path());
    EXPECT_EQ(m.ndps, c.ndps);
  }
}

TEST(Cp1251ToUtf8, DecodesCyrillicAndKeepsAscii) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string utf8;
  };
  // The first string is given its length, 5, because the zero byte would otherwise end it after
  // "Ab1". The third case takes both ends of the capital and small letter ranges. Windows-1251
  // assigns no character to 0x98, which becomes the replacement character U+FFFD.
  const Case cases[] = {
      {{'A', 'b', '1', 0x00, 0x7F}, std::string("Ab1\0\x7F", 5)},
      {{0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}, "Привет"},
      {{0xC0, 0xDF, 0xE0, 0xFF}, "АЯая"},
      {{0xA8, 0xB8, 0xB9, 0x96, 0x88, 0xA0}, "Ёё№–€\u00A0"},
      {{0x98}, "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp1251ToUtf8(c.bytes), c.utf8);
}

}  // namespace
}  // namespace bmp2pyr
