#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// The records of "ndps.dat", stored column by column with the names in one
// buffer: a file of empty names would otherwise cost a std::string (32 bytes)
// for every 3 bytes read. Records go in and come out as Ndp values.
class NdpTable {
 public:
  NdpTable() = default;
  NdpTable(std::initializer_list<Ndp> records);

  size_t size() const { return codes_.size(); }
  bool empty() const { return codes_.empty(); }
  Ndp operator[](size_t i) const;
  void push_back(const Ndp& record);
  void clear();
  // Keeps the first `count` records; requires count <= size().
  void resize(size_t count);

  bool operator==(const NdpTable&) const = default;
  friend bool operator==(const NdpTable& table, const std::vector<Ndp>& records);

 private:
  std::vector<int16_t> codes_;
  std::vector<int8_t> textLengths_;
  std::vector<uint32_t> nameEnds_;  // names_ offset where each name ends
  std::string names_;
};

// A cell of the structure table is a list of values; a row a list of cells.
using StructCell = std::vector<int32_t>;
using StructRow = std::vector<StructCell>;

// The structure table's rows, all of one width, stored as one list of values
// and where each cell's values end: a row of empty cells costs 8 bytes a cell
// instead of a vector per row and per cell. Rows go in and come out as
// StructRow values.
class StructTable {
 public:
  StructTable() = default;
  // Requires every row to have the same number of cells.
  StructTable(std::initializer_list<StructRow> rows);

  size_t size() const { return cellsPerRow_ == 0 ? 0 : cellEnds_.size() / cellsPerRow_; }
  bool empty() const { return cellEnds_.empty(); }
  StructRow operator[](size_t i) const;
  // Starts a row of `cellsPerRow` cells; requires the table to be empty or its
  // rows to have that width. Cells then follow with AddCell.
  void StartRow(size_t cellsPerRow);
  void AddCell(const int32_t* values, size_t count);
  // Drops a row whose cells were not all added.
  void DropPartialRow();
  void push_back(const StructRow& row);
  void clear();
  // Keeps the first `count` rows; requires count <= size().
  void resize(size_t count);

  bool operator==(const StructTable&) const = default;
  friend bool operator==(const StructTable& table, const std::vector<StructRow>& rows);

 private:
  size_t cellsPerRow_ = 0;
  std::vector<uint64_t> cellEnds_;  // values_ offset where each cell ends
  std::vector<int32_t> values_;
};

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
  StructTable structTable;

  std::vector<Obj> objects;
  int32_t pointTotal = 0;

  std::vector<sem> semTable;
  std::vector<sem> sem2Table;

  NdpTable ndps;

  bool operator==(const DatasetModel&) const = default;
};

}  // namespace bmp2pyr
