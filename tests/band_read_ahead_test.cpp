#include "pyramid/band_read_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// Rows whose every byte is the row's number; fails when asked for row
// `failAt`'s band.
class CountingSource : public RowSource {
 public:
  CountingSource(int32_t height, int32_t fail_at) : failAt_(fail_at) {
    info_.width = 5;
    info_.height = height;
  }
  const RasterInfo& info() const override { return info_; }
  void ReadRows(int32_t count, PixelBand& band) override {
    if (next_ <= failAt_ && failAt_ < next_ + count)
      throw Error("row " + std::to_string(failAt_) + " is bad");
    band.Shape(count, info_.width, 3);
    for (int32_t k = 0; k < count; ++k)
      std::fill_n(band.Row(k), 15, static_cast<uint8_t>(next_ + k));
    next_ += count;
  }

 private:
  RasterInfo info_;
  int32_t failAt_;
  int32_t next_ = 0;
};

TEST(BandReadAhead, HandsOutEveryBandInOrderThenTheSourcesError) {
  // Bands of 4, 4, 4, 3 rows; row 13 (in the last band) fails.
  for (const int32_t fail_at : {13, 1000}) {
    CountingSource source(15, fail_at);
    BandReadAhead ahead(source, {4, 4, 4, 3}, 2);
    PixelBand band;
    int32_t row = 0;
    for (const int32_t rows : {4, 4, 4}) {
      ahead.ReadRows(rows, band);
      ASSERT_EQ(band.rows, rows);
      for (int32_t k = 0; k < rows; ++k, ++row) EXPECT_EQ(band.Row(k)[14], row);
    }
    if (fail_at == 13) {
      EXPECT_THROW(ahead.ReadRows(3, band), Error);
    } else {
      ahead.ReadRows(3, band);
      EXPECT_EQ(band.Row(2)[0], 14);
    }
  }
}

TEST(BandReadAhead, StopsWhenLeftBeforeTheEnd) {
  CountingSource source(400, 1000);
  std::vector<int32_t> bands(100, 4);
  BandReadAhead ahead(source, bands, 2);
  PixelBand band;
  ahead.ReadRows(4, band);
  EXPECT_EQ(band.Row(3)[0], 3);
  // Leaving now must end its thread, which waits with two bands ready.
}

}  // namespace
}  // namespace bmp2pyr
