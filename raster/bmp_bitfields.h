#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "raster/bmp_header.h"

namespace bmp2pyr {

// Turns stored 16- or 32-bit pixels into blue, green, red bytes: each
// channel is the bits of its mask, scaled from the mask's width to 8 bits
// (ScaleBitsTo8's rounding, for any width up to 32), and alpha, when there
// is an alpha mask, is composited onto the background. The form is resolved
// once; each row is then one tight loop.
class BmpBitfields {
 public:
  // `bits` is 16 or 32; `background` is 0xRRGGBB.
  BmpBitfields(const BmpMasks& masks, int bits, uint32_t background);

  // Converts `width` stored pixels at `in` into 3 bytes each at `out`. `out`
  // may be `in` itself (a 32-bit row shrinks in place, front to back).
  void Convert(const uint8_t* in, uint8_t* out, int32_t width) const;

 private:
  struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;                // width of the mask
    std::vector<uint8_t> table;  // scaled value of each field value, for up to 16 bits
    uint8_t Get(uint32_t pixel) const;
  };
  enum class Form : uint8_t {
    kBgrx,     // 32-bit 8-8-8 in the low three bytes, no alpha: a copy
    kTable16,  // 16-bit: one table entry a stored value, alpha already applied
    kAny32,    // 32-bit with other masks, or alpha
  };

  Form form_;
  std::array<Channel, 4> channels_;    // blue, green, red, alpha
  std::array<uint8_t, 3> background_;  // blue, green, red
  std::vector<uint8_t> table16_;       // kTable16: 3 bytes for each of the 65536 values
};

}  // namespace bmp2pyr
