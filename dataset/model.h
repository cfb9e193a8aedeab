#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmp2pyr {

// One point of a map object, as stored in "met.dat".
struct IPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const IPoint&) const = default;
};

// One map object: a "met.dat" record with its points and its "pan_num.dat"
// value. Fields keep the order of the dataset format's documentation.
struct Obj {
  int32_t panNum = 0;
  int16_t metValue1 = 0;
  int16_t pointCount = 0;  // signed: 0 or below means no points follow
  int16_t metValue5 = 0;
  int32_t metValue4 = 0;
  int16_t metValue2 = 0;
  std::vector<IPoint> points;
  bool operator==(const Obj&) const = default;
};

// One semantic record of "sem.dat" or "sem2.dat". The text is raw bytes that
// nothing in the program interprets.
struct sem {
  int8_t textLength = 0;
  int32_t value1 = 0;
  std::vector<uint8_t> text;
  int32_t value2 = 0;
  bool operator==(const sem&) const = default;
};

// One name record of "ndps.dat". `name` holds the code page 1251 bytes up to
// the first zero byte; `textLength` keeps the stored length.
struct Ndp {
  int16_t code = 0;
  int8_t textLength = 0;
  std::string name;
  bool operator==(const Ndp&) const = default;
};

// A cell of the structure table is a list of values; a row a list of cells.
using StructCell = std::vector<int32_t>;
using StructRow = std::vector<StructCell>;

// Everything one dataset load produces. A default-constructed model is the
// empty model every load starts from.
struct DatasetModel {
  // struct.dat header, in file order. objectCount, semCount and sem2Count
  // are replaced by the counts the later readers actually load.
  int32_t headerValue1 = 0;
  int32_t headerValue2 = 0;
  int32_t headerValue3 = 0;
  int32_t headerValue4 = 0;
  int32_t headerValue5 = 0;
  int32_t objectCount = 0;
  int32_t semCount = 0;
  int32_t sem2Count = 0;
  int32_t headerValue9 = 0;
  int32_t ndpsSize = 0;  // "ndps.dat" records start only below this offset
  int32_t cellsPerRow = 0;

  int32_t structRowCount = 0;  // whole rows found in the struct.dat body
  std::vector<StructRow> structTable;

  std::vector<Obj> objects;
  int32_t pointTotal = 0;

  std::vector<sem> semTable;
  std::vector<sem> sem2Table;

  std::vector<Ndp> ndps;

  bool operator==(const DatasetModel&) const = default;
};

}  // namespace bmp2pyr
