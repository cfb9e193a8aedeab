#include "raster/bmp_bitfields.h"

#include <bit>

#include "raster/pixel_math.h"
#include "raster/raster_options.h"

namespace bmp2pyr {
namespace {

// ScaleBitsTo8's rounding for fields wider than it takes.
uint8_t ScaleWideTo8(uint32_t value, int bits) {
  const uint64_t max = (uint64_t{1} << bits) - 1;
  return static_cast<uint8_t>((uint64_t{value} * 255 + max / 2) / max);
}

}  // namespace

uint8_t BmpBitfields::Channel::Get(uint32_t pixel) const {
  const uint32_t value = (pixel & mask) >> shift;
  return bits <= 16 ? table[value] : ScaleWideTo8(value, bits);
}

BmpBitfields::BmpBitfields(const BmpMasks& masks, int bits, uint32_t background)
    : background_(BgrBytes(background)) {
  const uint32_t mask_of[4] = {masks.blue, masks.green, masks.red, masks.alpha};
  for (int c = 0; c < 4; ++c) {
    Channel& ch = channels_[c];
    ch.mask = mask_of[c];
    ch.shift = ch.mask == 0 ? 0 : std::countr_zero(ch.mask);
    ch.bits = std::popcount(ch.mask);
    // A channel without a mask reads 0 (a colour) and is absent (alpha).
    if (ch.bits <= 16) {
      ch.table.resize(size_t{1} << ch.bits);
      for (uint32_t v = 0; v < ch.table.size(); ++v) {
        ch.table[v] = ch.bits == 0 ? 0 : ScaleBitsTo8(v, ch.bits);
      }
    }
  }
  // A zero alpha mask means no alpha: the pixels are opaque, as the common
  // readers take them (BI_BITFIELDS with three masks, or a V4/V5 header whose
  // alpha mask is 0). A nonzero mask is honoured pixel by pixel, even when
  // every alpha value in the file is 0; telling that apart would need the
  // whole image before its first row.
  const bool alpha = masks.alpha != 0;
  if (bits == 16) {
    form_ = Form::kTable16;
    table16_.resize(size_t{65536} * 3);
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint8_t a = alpha ? channels_[3].Get(v) : 255;
      for (int c = 0; c < 3; ++c) {
        const uint8_t value = channels_[c].Get(v);
        table16_[v * 3 + c] = alpha ? Composite(value, a, background_[c]) : value;
      }
    }
  } else if (!alpha && masks.blue == 0xFF && masks.green == 0xFF00 && masks.red == 0xFF0000) {
    form_ = Form::kBgrx;
  } else {
    form_ = Form::kAny32;
  }
}

void BmpBitfields::Convert(const uint8_t* in, uint8_t* out, int32_t width) const {
  switch (form_) {
    case Form::kBgrx:
      // Each pixel is read before its 3 bytes are written, which never reach
      // the next pixel's 4: safe in place.
      for (int32_t i = 0; i < width; ++i, in += 4, out += 3) {
        const uint8_t b = in[0], g = in[1], r = in[2];
        out[0] = b;
        out[1] = g;
        out[2] = r;
      }
      return;
    case Form::kTable16: {
      const uint8_t* table = table16_.data();
      for (int32_t i = 0; i < width; ++i, in += 2, out += 3) {
        const uint8_t* t = table + (uint32_t{in[0]} | (uint32_t{in[1]} << 8)) * 3;
        out[0] = t[0];
        out[1] = t[1];
        out[2] = t[2];
      }
      return;
    }
    case Form::kAny32: {
      const bool alpha = channels_[3].mask != 0;
      for (int32_t i = 0; i < width; ++i, in += 4, out += 3) {
        const uint32_t pixel =
            in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
        const uint8_t b = channels_[0].Get(pixel), g = channels_[1].Get(pixel),
                      r = channels_[2].Get(pixel);
        if (alpha) {
          const uint8_t a = channels_[3].Get(pixel);
          out[0] = Composite(b, a, background_[0]);
          out[1] = Composite(g, a, background_[1]);
          out[2] = Composite(r, a, background_[2]);
        } else {
          out[0] = b;
          out[1] = g;
          out[2] = r;
        }
      }
      return;
    }
  }
}

}  // namespace bmp2pyr
