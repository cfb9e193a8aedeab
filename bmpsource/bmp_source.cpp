#include "bmpsource/bmp_source.h"

#include "bmpsource/bmp_header.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "platform/file.h"

namespace bmp2pyr {
namespace {

// The largest info header read (V5), after the 14-byte file header.
constexpr size_t kLongestHeader = 14 + 124;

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
    if (header_.colorMode == ColorMode::kPalette8) info_.palette = ReadPalette(file_, header_);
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
    ReadAhead();
  }

 private:
  // Keeps the rows of the next kReadAhead bytes on their way from the disk
  // while these are encoded: reading a bottom-up file backwards defeats the
  // kernel's own read-ahead, which only looks forward.
  void ReadAhead() {
    static constexpr uint64_t kReadAhead = uint64_t{64} << 20;
    const auto stride = static_cast<uint64_t>(header_.rowStride);
    const auto rows_wanted = static_cast<int64_t>(std::max<uint64_t>(kReadAhead / stride, 1));
    const int32_t until = static_cast<int32_t>(
        std::min<int64_t>(header_.imageHeight, int64_t{next_row_} + rows_wanted));
    // Ask in steps of at least a quarter of the distance: few calls.
    if (advised_ >= until || (until < header_.imageHeight && until - advised_ < rows_wanted / 4)) {
      return;
    }
    const int32_t first = std::max(advised_, next_row_);
    file_.AdviseWillNeed(BlockOffset(first, until - first),
                         stride * static_cast<uint64_t>(until - first));
    advised_ = until;
  }

  // File offset of the block that holds image rows [first, first + count):
  // they lie side by side, the top one first or, bottom-up, last.
  uint64_t BlockOffset(int32_t first, int32_t count) const {
    return static_cast<uint64_t>(header_.RowOffset(header_.topDown ? first : first + count - 1));
  }

  File file_;
  BmpHeader header_;
  RasterInfo info_;
  int32_t next_row_ = 0;
  int32_t advised_ = 0;  // rows before this one are read or on their way
};

}  // namespace

std::unique_ptr<RowSource> OpenBmp(const std::string& path) {
  return std::make_unique<BmpSource>(path);
}

}  // namespace bmp2pyr
