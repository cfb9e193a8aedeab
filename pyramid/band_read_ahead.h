#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "raster/row_source.h"

namespace bmp2pyr {

// Decodes a source's bands on a thread of its own, a few bands ahead of the
// encoders. The encoders read the source in turns, so a source whose rows
// cost a decode (a PNG, a compressed TIFF) would otherwise decode while the
// other encoders wait for their turn, and the decode would not overlap the
// encoding of the band before it.
//
// The bands must be asked for in the sizes given (the rows of each tile row
// of level 1, in order). A band handed out is swapped, not copied: the
// caller's old buffer becomes the next one to decode into.
class BandReadAhead final : public RowSource {
 public:
  // Reads `source` (which must outlive this) in bands of `band_rows` rows,
  // at most `depth` bands ahead of the caller.
  BandReadAhead(RowSource& source, std::vector<int32_t> band_rows, int depth);
  ~BandReadAhead() override;
  BandReadAhead(const BandReadAhead&) = delete;
  BandReadAhead& operator=(const BandReadAhead&) = delete;

  const RasterInfo& info() const override { return source_.info(); }

  // Hands out the next band, which must be of the next size given. Rethrows
  // the source's error for the band it failed on.
  void ReadRows(int32_t count, PixelBand& band) override;

 private:
  void Run();

  RowSource& source_;
  const std::vector<int32_t> bandRows_;
  const size_t depth_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PixelBand> ready_;   // decoded, in order, not yet handed out
  std::vector<PixelBand> spare_;  // buffers to decode into
  size_t handedOut_ = 0;
  std::exception_ptr error_;  // the source's error, after the bands in ready_
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once all above is made
};

}  // namespace bmp2pyr
