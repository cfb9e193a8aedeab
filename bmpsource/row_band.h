#pragma once

#include <cstdint>
#include <vector>

#include "bmpsource/bmp_header.h"
#include "platform/file.h"

namespace bmp2pyr {

// The stored bytes of the source rows that one tile row of a level needs.
//
// A level with reduction factor `scale` keeps only the image pixels (x, y)
// with x and y multiples of scale (its tiles start on such pixels), so the
// band holds rows first_row, first_row + scale, ... and of each row the
// columns 0, scale, 2 * scale, ...: memory stays at one tile row of the
// level, whatever the image's height. At scale 1 the rows lie side by side
// in the file and the band is read with a single read.
class RowBand {
 public:
  RowBand(const File& source, const BmpHeader& header);

  // Reads `row_count` kept rows starting at image row `first_row` (counted
  // from the top). Throws Error when the file cannot be read.
  void Load(int64_t first_row, int32_t row_count, int32_t scale);

  int32_t rows() const { return rows_; }
  // Kept columns per row: ceil(imageWidth / scale).
  int64_t columns() const { return columns_; }
  // Band row k (0 = top); kept column j starts at byte j * bytesPerPixel.
  const uint8_t* Row(int32_t k) const {
    return data_.data() + static_cast<size_t>(flip_ ? rows_ - 1 - k : k) * row_bytes_;
  }

 private:
  const File& source_;
  const BmpHeader& header_;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> scratch_;
  int32_t rows_ = 0;
  int64_t columns_ = 0;
  size_t row_bytes_ = 0;
  bool flip_ = false;  // rows are in data_ bottom row first
};

}  // namespace bmp2pyr
