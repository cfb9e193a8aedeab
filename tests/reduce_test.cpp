#include "pyramid/reduce.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace bmp2pyr {
namespace {

// The nearest reduction of 3-byte pixels moves them in shuffles of three
// (where the CPU has SSSE3), groups of four and the rest one by one: every
// width takes each second pixel whole, and no byte outside the row it makes
// is written.
TEST(Reduce, NearestTakesEverySecondPixelAndWritesNothingElse) {
  for (int32_t width = 0; width <= 21; ++width) {
    for (int bpp : {1, 3}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", bpp " + std::to_string(bpp));
      std::vector<uint8_t> upper(size_t(2 * width * bpp));
      for (size_t i = 0; i < upper.size(); ++i) upper[i] = uint8_t(i * 37 + 11);
      // Guards before and after the row made.
      std::vector<uint8_t> out(size_t(width * bpp) + 16, 0xA5);
      ReduceRowNearest(upper.data(), bpp, width, out.data() + 8);
      for (int32_t x = 0; x < width; ++x) {
        for (int c = 0; c < bpp; ++c) {
          ASSERT_EQ(out[8 + size_t(x * bpp + c)], upper[size_t(2 * x * bpp + c)]) << x;
        }
      }
      for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], 0xA5);
        EXPECT_EQ(out[out.size() - 1 - i], 0xA5);
      }
    }
  }
}

}  // namespace
}  // namespace bmp2pyr
