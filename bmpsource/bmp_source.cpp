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
    // While this band is encoded the disk can fetch the next one: reading a
    // bottom-up file backwards defeats the kernel's own read-ahead.
    if (next_row_ < header_.imageHeight) {
      const int32_t next = std::min(count, header_.imageHeight - next_row_);
      file_.AdviseWillNeed(BlockOffset(next_row_, next),
                           static_cast<uint64_t>(header_.rowStride) * static_cast<uint64_t>(next));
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
};

}  // namespace

std::unique_ptr<RowSource> OpenBmp(const std::string& path) {
  return std::make_unique<BmpSource>(path);
}

}  // namespace bmp2pyr
