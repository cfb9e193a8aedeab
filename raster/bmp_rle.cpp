/*
 * Turns RLE codes into bands of pixels, reading the file through a 64 KiB buffer. Read fills the
 * band with the background pixel, picks a starting state (the one the previous band ended in when
 * top-down, an index entry when bottom-up) and lets Decode overwrite what the codes cover. Decode
 * takes its bytes through Seek and Byte, which share one buffer position, so a State taken between
 * codes can be resumed later. Bands come out in sequence, since next_row_ moves on by the count of
 * each Read.
 */
#include "raster/bmp_rle.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// At most this many index entries (16 bytes each: 4 MiB).
constexpr int64_t kMostIndexEntries = int64_t{1} << 18;
constexpr size_t kBufferBytes = size_t{64} << 10;

}  // namespace

// every_ rounds up, so that the entries stay within kMostIndexEntries: 262144 rows give 1, 262145
// give 2.
BmpRleRows::BmpRleRows(const ReadableFile& file, const BmpHeader& header, const RlePixels& pixels,
                       std::string name)
    : file_(file),
      header_(header),
      pixels_(pixels),
      name_(std::move(name)),
      data_end_(file.Size()),
      every_(static_cast<int32_t>((int64_t{header.imageHeight} + kMostIndexEntries - 1) /
                                  kMostIndexEntries)) {
  next_.offset = header.pixelDataOffset;
}

size_t BmpRleRows::IndexBytes() const {
  if (header_.topDown) return 0;
  // One entry for stored row 0 and one for each further multiple of every_: 300000 rows have
  // every_ 2 and need 299999 / 2 + 1 = 150000.
  return static_cast<size_t>((header_.imageHeight - 1) / every_ + 1) * sizeof(State);
}

void BmpRleRows::Read(int32_t count, PixelBand& band) {
  const int32_t height = header_.imageHeight;
  // The band's stored rows [first, first + count): memory row k holds stored
  // row first + k, which is the band's top row first only when top-down.
  const int32_t first = header_.topDown ? next_row_ : height - next_row_ - count;
  const int bpp = pixels_.bytesPerPixel;
  band.Shape(count, header_.imageWidth, bpp);
  band.bottomUp = !header_.topDown;
  const size_t bytes = band.stride * static_cast<size_t>(count);
  if (bpp == 1) {
    std::memset(band.data.data(), pixels_.fill[0], bytes);
  } else {
    for (size_t i = 0; i < bytes; i += 3) std::memcpy(band.data.data() + i, pixels_.fill.data(), 3);
  }
  State start = next_;
  if (!header_.topDown) {
    if (!indexed_) BuildIndex();
    // The entry at or before the band: with every_ 2 and first 7, entry 3 holds the state for row
    // 6, whose pixels are decoded but not written.
    start = index_[static_cast<size_t>(first / every_)];
  }
  const State end =
      bpp == 1 ? Decode<1>(start, first, first + count, band.data.data(), band.stride, false)
               : Decode<3>(start, first, first + count, band.data.data(), band.stride, false);
  // A delta may have carried the cursor past this band; the next one resumes from there, and the
  // rows jumped over keep the fill.
  if (header_.topDown) next_ = end;
  next_row_ += count;
}

void BmpRleRows::BuildIndex() {
  index_.assign(IndexBytes() / sizeof(State), State{});
  index_[0] = State{header_.pixelDataOffset, 0, 0};
  // With first and stop both at the height no row is wanted, and the whole bitmap is walked.
  // Truncated data therefore throws in the first bottom-up Read, before any band is decoded.
  Decode<1>(index_[0], header_.imageHeight, header_.imageHeight, nullptr, 0, true);
  indexed_ = true;
}

template <int kBpp>
BmpRleRows::State BmpRleRows::Decode(State state, int32_t first, int32_t stop, uint8_t* out,
                                     size_t stride, bool index) {
  const int32_t width = header_.imageWidth;
  const int32_t height = header_.imageHeight;
  const bool four_bit = header_.coding == BmpCoding::kRle4;
  const uint8_t* table = pixels_.table.data();
  int32_t row = state.row;
  int32_t x = state.x;
  Seek(state.offset);

  // The cursor row's pixels, when they are wanted.
  auto line_of_row = [&]() -> uint8_t* {
    return out != nullptr && row >= first && row < stop
               ? out + static_cast<size_t>(row - first) * stride
               : nullptr;
  };
  uint8_t* line = line_of_row();
  // Must follow each change of row, or pixels would go on landing in the old line. x has to be set
  // before the call, because the index stores it.
  auto moved_to = [&](int32_t from) {
    line = line_of_row();
    if (index) {
      // Rows (from, row] are reached here; the ones the index keeps get this state.
      const State now{Tell(), row, x};
      // A delta can pass several indexed rows at once. From row 4 to row 9 with every_ 2, r takes
      // 6 and 8, and both entries get the state at row 9, so a band starting at row 6 leaves rows
      // 6 to 8 as filled. r is 64-bit so that adding every_ cannot overflow near the largest
      // height.
      for (int64_t r = (int64_t{from} / every_ + 1) * every_; r <= row && r < height; r += every_) {
        index_[static_cast<size_t>(r / every_)] = now;
      }
    }
  };
  auto put = [&](int32_t at, uint8_t v) {
    if constexpr (kBpp == 1) {
      line[at] = table[v];
    } else {
      std::memcpy(line + static_cast<size_t>(at) * 3, table + v * 3, 3);
    }
  };

  while (row < stop) {
    if (Tell() >= data_end_) {
      // Data that stops with the last pixel of the image loses nothing.
      if (row == height - 1 && x >= width) {
        const int32_t from = row;
        row = height;
        moved_to(from);
        break;
      }
      Byte(row);  // throws "truncated"
    }
    const uint8_t count = Byte(row);
    const uint8_t code = Byte(row);
    if (count > 0) {  // a run of `count` pixels
      // x stays at or below width, so n is never negative: at x 8 of 10, a run of 5 writes 2
      // pixels.
      const int32_t n = std::min<int32_t>(count, width - x);
      if (line != nullptr) {
        if (!four_bit) {
          if constexpr (kBpp == 1) {
            std::memset(line + x, table[code], static_cast<size_t>(n));
          } else {
            for (int32_t i = 0; i < n; ++i) put(x + i, code);
          }
        } else {
          // Two colours in turn, the high nibble first.
          const uint8_t pair[2] = {static_cast<uint8_t>(code >> 4),
                                   static_cast<uint8_t>(code & 15)};
          // The pair restarts with each run, whatever x is: code 0x3A over 5 pixels gives 3, 10,
          // 3, 10, 3.
          for (int32_t i = 0; i < n; ++i) put(x + i, pair[i & 1]);
        }
      }
      x += n;
    } else if (code == 0) {  // end of line
      const int32_t from = row;
      ++row;
      x = 0;
      moved_to(from);
    } else if (code == 1) {  // end of bitmap
      const int32_t from = row;
      row = height;
      moved_to(from);
    } else if (code == 2) {  // delta: right and on (in stored order)
      const uint8_t dx = Byte(row);
      const uint8_t dy = Byte(row);
      x = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + dx, width));
      if (dy > 0) {
        const int32_t from = row;
        row = static_cast<int32_t>(std::min<int64_t>(int64_t{row} + dy, height));
        moved_to(from);
      }
    } else {  // absolute: `code` pixels follow, padded to a 2-byte boundary
      const int32_t n = code;
      // Five 4-bit pixels take 3 bytes and then one of padding. The bytes are consumed even for
      // clipped or unwanted pixels, or the next code would be read from the wrong place.
      const int32_t bytes = four_bit ? (n + 1) / 2 : n;
      uint8_t byte = 0;
      for (int32_t i = 0; i < n; ++i) {
        uint8_t v;
        if (!four_bit) {
          v = Byte(row);
        } else {
          if ((i & 1) == 0) byte = Byte(row);
          v = (i & 1) == 0 ? static_cast<uint8_t>(byte >> 4) : static_cast<uint8_t>(byte & 15);
        }
        if (line != nullptr && i < width - x) put(x + i, v);
      }
      if (bytes & 1) Byte(row);
      x = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + n, width));
    }
  }
  return State{Tell(), row, x};
}

void BmpRleRows::Seek(uint64_t offset) {
  // An offset just past the buffered bytes counts as inside; the next Byte then refills from
  // there.
  if (offset >= buffer_offset_ && offset <= buffer_offset_ + filled_) {
    at_ = static_cast<size_t>(offset - buffer_offset_);
  } else {
    buffer_offset_ = offset;
    at_ = filled_ = 0;
  }
}

uint8_t BmpRleRows::Byte(int32_t row) {
  if (at_ == filled_) {
    // Advancing by filled_ before it is cleared keeps Tell unchanged across a refill, also after a
    // read shorter than asked for.
    buffer_offset_ += filled_;
    at_ = filled_ = 0;
    if (buffer_offset_ < data_end_) {
      buffer_.resize(kBufferBytes);
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(kBufferBytes, data_end_ - buffer_offset_));
      filled_ = file_.ReadAt(buffer_offset_, std::span(buffer_).first(want));
    }
    if (filled_ == 0) {
      // Stored row 0 of a 10-row bottom-up bitmap is reported as image row 9.
      const int32_t image_row = header_.topDown ? row : header_.imageHeight - 1 - row;
      throw Error(name_, "truncated: the RLE data ends in image row " + std::to_string(image_row) +
                             " of " + std::to_string(header_.imageHeight) +
                             ", before the end of the bitmap");
    }
  }
  return buffer_[at_++];
}

}  // namespace bmp2pyr
