#include "raster/bmp_source.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

#include "raster/bmp_header.h"
#include "raster/row_read_ahead.h"
#include "platform/file.h"

namespace bmp2pyr {
namespace {

// The largest info header read (V5), after the 14-byte file header.
constexpr size_t kLongestHeader = 14 + 124;
// Smaller pixel arrays are read in a few reads, with nothing to overlap.
constexpr uint64_t kReadAheadFrom = uint64_t{32} << 20;

class BmpSource final : public RowSource {
 public:
  explicit BmpSource(const std::string& path) : file_(File::OpenRead(path)) {
    const uint64_t size = file_.Size();
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(kLongestHeader, size)));
    file_.ReadExactAt(0, head);
    header_ = ParseBmpHeader(head, size, path);
    info_.name = path;
    info_.width = header_.imageWidth;
    info_.height = header_.imageHeight;
    info_.colorMode = header_.colorMode;
    if (header_.colorMode == ColorMode::kPalette8) {
      info_.palette = ReadPalette(file_, header_);
      info_.paletteSize = header_.paletteEntries;
    }
    info_.format = "BMP";
    info_.form = std::to_string(header_.bitsPerPixel) +
                 (header_.colorMode == ColorMode::kPalette8 ? "-bit palette" : "-bit") +
                 (header_.topDown ? ", top-down" : ", bottom-up");
    info_.reading = header_.topDown ? "one read a band, from the start"
                                    : "one read a band, from the end of the file back";
  }

  const RasterInfo& info() const override { return info_; }

  void ReadRows(int32_t count, PixelBand& band) override {
    assert(count > 0 && next_row_ + count <= header_.imageHeight);
    band.rows = count;
    band.width = header_.imageWidth;
    band.bytesPerPixel = header_.bytesPerPixel;
    band.stride = static_cast<size_t>(header_.rowStride);
    band.bottomUp = !header_.topDown;
    const size_t bytes = band.stride * static_cast<size_t>(count);
    band.data.resize(bytes + 1);  // the spare byte PixelBand promises
    file_.ReadExactAt(BlockOffset(next_row_, count), std::span(band.data).first(bytes));
    next_row_ += count;
    if (read_ahead_) {
      read_ahead_->Consumed(next_row_);
    } else if (next_row_ == count && next_row_ < header_.imageHeight &&
               static_cast<uint64_t>(header_.rowStride) * uint64_t(header_.imageHeight) > kReadAheadFrom) {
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

  File file_;
  BmpHeader header_;
  RasterInfo info_;
  int32_t next_row_ = 0;
  // Last: its thread stops before the file closes. Made by the first read,
  // for files large enough to gain from it.
  std::unique_ptr<RowReadAhead> read_ahead_;
};

}  // namespace

std::unique_ptr<RowSource> OpenBmp(const std::string& path, const RasterOptions&) {
  return std::make_unique<BmpSource>(path);
}

}  // namespace bmp2pyr
