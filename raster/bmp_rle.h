#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "raster/bmp_header.h"
#include "raster/bmp_rle_pixels.h"
#include "raster/pixel_band.h"

namespace bmp2pyr {

// The rows of an RLE8 or RLE4 bitmap, top to bottom, in bands.
//
// RLE data can only be read from its start, in the order the rows are
// stored. A top-down bitmap is decoded as it is delivered. A bottom-up one
// stores its top row last: its data is decoded once from the start, without
// writing pixels, to build an index of where each stored row's codes begin
// (file offset and cursor); each band is then decoded from the index entry of
// its first row. The index is 16 bytes a row, and beyond 262144 rows one
// entry every few rows (a band then decodes a few rows before its own), so it
// never exceeds 4 MiB. A spill file of decoded rows would cost a write and a
// read of the whole image; the index costs a second decode of the (small)
// compressed data.
//
// Windows defines RLE bitmaps bottom-up only; a top-down one (negative
// height) is read in stored order from the top, as tolerant readers do.
//
// Tolerant as the common readers are: pixels a run or absolute code puts past
// the end of its row are dropped, a delta or end of line past the last row
// ends the bitmap, and so does data that ends with the last row complete.
// Data that ends anywhere else is an Error ("truncated").
class BmpRleRows {
 public:
  BmpRleRows(const ReadableFile& file, const BmpHeader& header, const RlePixels& pixels,
             std::string name);

  // Reads the next `count` image rows into `band`.
  void Read(int32_t count, PixelBand& band);

  // Bytes the row index takes (0 for a top-down bitmap).
  size_t IndexBytes() const;

 private:
  // Where decoding stands: the file offset of the next code and the cursor,
  // as a stored row (0 first in the file; `height` once the bitmap ended) and
  // a column.
  struct State {
    uint64_t offset = 0;
    int32_t row = 0;
    int32_t x = 0;
  };

  // Decodes from `state` until the cursor reaches stored row `stop`, writing
  // the pixels of stored rows [first, stop) into `out` (row first + k at
  // out + k * stride), or nothing when `out` is null. With `index`, records
  // the state at which each indexed row is reached.
  template <int kBpp>
  State Decode(State state, int32_t first, int32_t stop, uint8_t* out, size_t stride, bool index);
  void BuildIndex();

  // The data through a buffer.
  void Seek(uint64_t offset);
  uint8_t Byte(int32_t row);
  uint64_t Tell() const { return buffer_offset_ + at_; }

  const ReadableFile& file_;
  const BmpHeader header_;
  const RlePixels pixels_;
  const std::string name_;
  const uint64_t data_end_;
  const int32_t every_;  // rows between index entries
  std::vector<State> index_;
  bool indexed_ = false;
  State next_;            // top-down: where the next band starts
  int32_t next_row_ = 0;  // image rows delivered
  std::vector<uint8_t> buffer_;
  uint64_t buffer_offset_ = 0;
  size_t at_ = 0, filled_ = 0;
};

}  // namespace bmp2pyr
