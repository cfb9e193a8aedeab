#include "bmpsource/row_band.h"

#include <cstring>

namespace bmp2pyr {

RowBand::RowBand(const File& source, const BmpHeader& header) : source_(source), header_(header) {}

void RowBand::Load(int64_t first_row, int32_t row_count, int32_t scale) {
  const int bpp = header_.bytesPerPixel;
  rows_ = row_count;
  columns_ = (int64_t{header_.imageWidth} + scale - 1) / scale;
  if (row_count <= 0) {
    data_.clear();
    return;
  }
  if (scale == 1) {
    // The band's rows are one contiguous block of the file: bottom-up files
    // store its bottom row first, top-down files its top row.
    row_bytes_ = static_cast<size_t>(header_.rowStride);
    flip_ = !header_.topDown;
    const int64_t block_row = header_.topDown ? first_row : first_row + row_count - 1;
    data_.resize(row_bytes_ * static_cast<size_t>(row_count));
    source_.ReadExactAt(static_cast<uint64_t>(header_.RowOffset(block_row)), data_);
    return;
  }
  // Reduced level: read each kept row up to its last kept pixel, keep every
  // scale-th pixel.
  row_bytes_ = static_cast<size_t>(columns_) * bpp;
  flip_ = false;
  // One spare byte at the end of both buffers lets a 24-bit pixel move as
  // one 4-byte word; the spare byte is never read back.
  data_.resize(row_bytes_ * static_cast<size_t>(row_count) + 1);
  const size_t needed = static_cast<size_t>((columns_ - 1) * scale + 1) * bpp;
  scratch_.resize(needed + 1);
  const size_t step = static_cast<size_t>(scale) * bpp;
  for (int32_t k = 0; k < row_count; ++k) {
    const int64_t y = first_row + int64_t{k} * scale;
    source_.ReadExactAt(static_cast<uint64_t>(header_.RowOffset(y)),
                        std::span(scratch_).first(needed));
    uint8_t* out = data_.data() + static_cast<size_t>(k) * row_bytes_;
    const uint8_t* in = scratch_.data();
    if (bpp == 1) {
      for (int64_t j = 0; j < columns_; ++j, in += step) *out++ = *in;
    } else {
      for (int64_t j = 0; j < columns_; ++j, in += step, out += 3) std::memcpy(out, in, 4);
    }
  }
}

}  // namespace bmp2pyr
