/*
 * Packs variable-length records into flat buffers: each table keeps the offset where every item
 * ends, and an item begins where the one before it ends. Appending writes the content first and
 * then its end, reading builds a fresh value from two neighbouring offsets, and shrinking cuts the
 * offsets before the content. Ranges are checked by assert only, so callers must keep to them.
 */
#include "dataset/model.h"

#include <cassert>
#include <limits>

namespace bmp2pyr {

NdpTable::NdpTable(std::initializer_list<Ndp> records) {
  for (const Ndp& record : records) push_back(record);
}

Ndp NdpTable::operator[](size_t i) const {
  assert(i < size());
  // With the names "ab" and "c" the ends are 2 and 3, so record 1 is names_.substr(2, 1).
  const size_t begin = i == 0 ? 0 : nameEnds_[i - 1];
  return Ndp{codes_[i], textLengths_[i], names_.substr(begin, nameEnds_[i] - begin)};
}

void NdpTable::push_back(const Ndp& record) {
  // Names come from records that start below a 32-bit offset, so together
  // they stay below 4 GiB.
  assert(names_.size() + record.name.size() <= std::numeric_limits<uint32_t>::max());
  codes_.push_back(record.code);
  textLengths_.push_back(record.textLength);
  names_ += record.name;
  nameEnds_.push_back(static_cast<uint32_t>(names_.size()));
}

void NdpTable::clear() { *this = NdpTable{}; }

void NdpTable::resize(size_t count) {
  assert(count <= size());
  codes_.resize(count);
  textLengths_.resize(count);
  nameEnds_.resize(count);
  // nameEnds_ is already cut here, so its last entry is the new length of names_; with no records
  // left there is no back() to read.
  names_.resize(count == 0 ? 0 : nameEnds_.back());
}

bool operator==(const NdpTable& table, const std::vector<Ndp>& records) {
  if (table.size() != records.size()) return false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!(table[i] == records[i])) return false;
  }
  return true;
}

StructTable::StructTable(std::initializer_list<StructRow> rows) {
  for (const StructRow& row : rows) push_back(row);
}

StructRow StructTable::operator[](size_t i) const {
  assert(i < size());
  StructRow row(cellsPerRow_);
  for (size_t k = 0; k < cellsPerRow_; ++k) {
    // Cells are numbered across rows: at 3 cells a row, cell 2 of row 1 is cell 5, and its values
    // start where cell 4 ends.
    const size_t cell = i * cellsPerRow_ + k;
    const size_t begin = cell == 0 ? 0 : cellEnds_[cell - 1];
    row[k].assign(values_.begin() + static_cast<ptrdiff_t>(begin),
                  values_.begin() + static_cast<ptrdiff_t>(cellEnds_[cell]));
  }
  return row;
}

void StructTable::StartRow(size_t cellsPerRow) {
  assert(cellsPerRow > 0 && (empty() || cellsPerRow == cellsPerRow_));
  // A row still missing cells must be completed or dropped before the next one starts.
  assert(cellEnds_.size() % cellsPerRow == 0);
  cellsPerRow_ = cellsPerRow;
}

void StructTable::AddCell(const int32_t* values, size_t count) {
  values_.insert(values_.end(), values, values + count);
  cellEnds_.push_back(values_.size());
}

void StructTable::DropPartialRow() {
  if (cellsPerRow_ == 0) return;
  // The division rounds down to whole rows: 7 cells at 3 a row keep 2 rows, which is 6 cells.
  resize(cellEnds_.size() / cellsPerRow_);
}

void StructTable::push_back(const StructRow& row) {
  StartRow(row.size());
  for (const StructCell& cell : row) AddCell(cell.data(), cell.size());
}

void StructTable::clear() { *this = StructTable{}; }

void StructTable::resize(size_t count) {
  assert(count <= size());
  cellEnds_.resize(count * cellsPerRow_);
  values_.resize(cellEnds_.empty() ? 0 : cellEnds_.back());
  // An empty table forgets its width, so the next StartRow may choose another and the table equals
  // a new one.
  if (cellEnds_.empty()) cellsPerRow_ = 0;
}

bool operator==(const StructTable& table, const std::vector<StructRow>& rows) {
  if (table.size() != rows.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (table[i] != rows[i]) return false;
  }
  return true;
}

}  // namespace bmp2pyr
