#include "raster/bmp_source.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "raster/bmp_bitfields.h"
#include "raster/bmp_header.h"
#include "raster/bmp_indices.h"
#include "raster/bmp_rle.h"
#include "raster/bmp_rle_pixels.h"
#include "raster/row_read_ahead.h"
#include "raster/size_guard.h"

namespace bmp2pyr {
namespace {

// Smaller pixel arrays are read in a few reads, with nothing to overlap.
constexpr uint64_t kReadAheadFrom = uint64_t{32} << 20;

// How a band's rows come from the file, resolved once.
enum class Path : uint8_t {
  kAsStored,  // 8-bit indices, 24-bit BGR: the stored rows are the rows
  kShrink,    // 32 bits a pixel: read as stored, made 3 bytes in place
  kExpand,    // 1, 2, 4 or 16 bits: read as stored, then unpacked into the band
  kRle,       // decoded
};

class BmpSource final : public RowSource {
 public:
  BmpSource(const std::string& path, const RasterOptions& options)
      : file_(ReadableFile::Open(path)) {
    const uint64_t size = file_.Size();
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kBmpHeaderBytes, size)));
    file_.ReadExactAt(0, head);
    header_ = ParseBmpHeader(head, size, path);
    RefuseMorePixelsThanAllowed(path, header_.imageWidth, header_.imageHeight, options.maxPixels);
    const int bits = header_.bitsPerPixel;
    info_.name = path;
    info_.width = header_.imageWidth;
    info_.height = header_.imageHeight;
    info_.colorMode = header_.colorMode;
    if (header_.colorMode == ColorMode::kPalette8) {
      info_.palette = ReadPalette(file_, header_);
      info_.paletteSize = header_.paletteEntries;
    }
    info_.format = "BMP";
    info_.form = DescribeBmpForm(header_);
    const std::string from = header_.topDown ? "from the start" : "from the end of the file back";

    if (header_.coding == BmpCoding::kRle8 || header_.coding == BmpCoding::kRle4) {
      path_ = Path::kRle;
      const int32_t entries = info_.paletteSize;
      const RlePixels pixels = PlanRlePixels(info_.palette, info_.paletteSize, options.background);
      if (pixels.colorMode == ColorMode::kRgb24) {
        info_.colorMode = ColorMode::kRgb24;
        info_.palette = {};
        info_.paletteSize = 0;
        info_.form += "; as 24-bit colour: no palette entry is left for the background";
      } else if (info_.paletteSize > entries) {
        info_.form += "; the background is entry " + std::to_string(entries);
      }
      rle_ = std::make_unique<BmpRleRows>(file_, header_, pixels, path);
      info_.rowsAreDecoded = true;
      info_.reading = header_.topDown ? "decoded as it is delivered, from the start"
                                      : "decoded once from the start; a per-row index of " +
                                            std::to_string((rle_->IndexBytes() + 1023) / 1024) +
                                            " KiB delivers it top to bottom";
      return;
    }
    if (bits == 8 || bits == 24) {
      path_ = Path::kAsStored;
      info_.reading = "one read a band, " + from;
    } else if (bits == 32) {
      path_ = Path::kShrink;
      bitfields_.emplace(header_.masks, bits, options.background);
      info_.reading = "one read a band, " + from + ", 4 bytes a pixel made 3 in place";
    } else {
      path_ = Path::kExpand;
      info_.rowsAreDecoded = true;
      if (bits == 16) bitfields_.emplace(header_.masks, bits, options.background);
      info_.reading = "one read a band, " + from + ", unpacked into the band";
    }
  }

  const RasterInfo& info() const override { return info_; }

  void ReadRows(int32_t count, PixelBand& band) override {
    assert(count > 0 && next_row_ + count <= header_.imageHeight);
    if (path_ == Path::kRle) {
      rle_->Read(count, band);
      next_row_ += count;
      return;
    }
    // The band's stored rows, side by side as in the file: memory row k is
    // the band's row k when top-down, its row count - 1 - k when bottom-up.
    const size_t stored_bytes = static_cast<size_t>(header_.rowStride) * static_cast<size_t>(count);
    const uint64_t offset = BlockOffset(next_row_, count);
    band.rows = count;
    band.width = header_.imageWidth;
    band.bytesPerPixel = header_.bytesPerPixel;
    band.bottomUp = !header_.topDown;
    const size_t row_bytes =
        static_cast<size_t>(header_.imageWidth) * static_cast<size_t>(header_.bytesPerPixel);
    switch (path_) {
      case Path::kAsStored:
        band.stride = static_cast<size_t>(header_.rowStride);
        band.data.resize(stored_bytes + 1);  // the spare byte PixelBand promises
        file_.ReadExactAt(offset, std::span(band.data).first(stored_bytes));
        break;
      case Path::kShrink:
        band.data.resize(stored_bytes + 1);
        file_.ReadExactAt(offset, std::span(band.data).first(stored_bytes));
        // Row k moves from k * rowStride to k * row_bytes, no further on than
        // it was: front to back, nothing is overwritten before it is read.
        for (int32_t k = 0; k < count; ++k) {
          uint8_t* row = band.data.data();
          bitfields_->Convert(row + static_cast<size_t>(k) * static_cast<size_t>(header_.rowStride),
                              row + static_cast<size_t>(k) * row_bytes, header_.imageWidth);
        }
        band.stride = row_bytes;
        break;
      case Path::kExpand:
        stored_.resize(stored_bytes);
        file_.ReadExactAt(offset, stored_);
        band.stride = row_bytes;
        band.data.resize(row_bytes * static_cast<size_t>(count) + 1);
        for (int32_t k = 0; k < count; ++k) {
          const uint8_t* in =
              stored_.data() + static_cast<size_t>(k) * static_cast<size_t>(header_.rowStride);
          uint8_t* out = band.data.data() + static_cast<size_t>(k) * row_bytes;
          if (bitfields_) {
            bitfields_->Convert(in, out, header_.imageWidth);
          } else {
            UnpackIndices(in, out, header_.imageWidth, header_.bitsPerPixel);
          }
        }
        break;
      case Path::kRle:
        break;
    }
    next_row_ += count;
    if (read_ahead_) {
      read_ahead_->Consumed(next_row_);
    } else if (next_row_ == count &&
               next_row_<header_.imageHeight&& static_cast<uint64_t>(header_.rowStride) *
                         uint64_t(header_.imageHeight)>
                   kReadAheadFrom) {
      read_ahead_ = std::make_unique<RowReadAhead>(
          file_, header_.imageHeight, static_cast<uint64_t>(header_.rowStride),
          [this](int32_t first, int32_t rows) { return BlockOffset(first, rows); });
      read_ahead_->Consumed(next_row_);
    }
  }

 private:
  // File offset of the block that holds image rows [first, first + count):
  // they lie side by side, the top one first or, bottom-up, last.
  uint64_t BlockOffset(int32_t first, int32_t count) const {
    return static_cast<uint64_t>(header_.RowOffset(header_.topDown ? first : first + count - 1));
  }

  ReadableFile file_;
  BmpHeader header_;
  RasterInfo info_;
  Path path_ = Path::kAsStored;
  std::optional<BmpBitfields> bitfields_;  // 16 and 32 bits
  std::vector<uint8_t> stored_;            // kExpand: the band as stored
  std::unique_ptr<BmpRleRows> rle_;
  int32_t next_row_ = 0;
  // Last: its thread stops before the file closes. Made by the first read,
  // for files large enough to gain from it.
  std::unique_ptr<RowReadAhead> read_ahead_;
};

}  // namespace

std::unique_ptr<RowSource> OpenBmp(const std::string& path, const RasterOptions& options) {
  return std::make_unique<BmpSource>(path, options);
}

}  // namespace bmp2pyr
