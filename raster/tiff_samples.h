#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "raster/tiff_form.h"

namespace bmp2pyr {

// Turns the samples of a row segment, as libtiff decodes them, into output
// pixels: blue, green, red (3 bytes), or one palette index. The form is
// resolved once, here; Convert then runs one tight loop for it.
class TiffSampleConverter {
 public:
  // The planes Convert is given: 1 when contiguous; when separate, the
  // colour samples' planes, then the alpha's plane if there is one (the
  // other extra samples are not read at all).
  static int PlanesRead(const TiffForm& form);

  // `max_pixels`: the widest segment Convert is given. `background`:
  // 0xRRGGBB, what alpha is composited onto.
  TiffSampleConverter(const TiffForm& form, uint32_t background, int32_t max_pixels);

  // `planes[i]`: the segment's first byte in plane i (PlanesRead of them);
  // `count` pixels into `out`.
  void Convert(const uint8_t* const* planes, int32_t count, uint8_t* out);

  // `count` pixels of libtiff's RGBA reader (red in the low byte, colour
  // already multiplied by alpha) into blue, green, red over the background.
  void ConvertRgba(const uint32_t* pixels, int32_t count, uint8_t* out) const;

  struct Params {
    int step = 1;                         // bytes from one pixel's 8-bit samples to the next
    int alpha = 0;                        // the alpha's byte within a pixel
    std::array<uint8_t, 3> background{};  // blue, green, red
  };
  using WriteFn = void (*)(const uint8_t* samples, int32_t count, uint8_t* out, const Params&);

 private:
  void Unpack(const uint8_t* const* planes, int32_t count);

  const TiffForm form_;
  int planes_ = 1;
  bool direct_ = false;  // 8-bit contiguous: samples are read where they lie
  Params params_;
  WriteFn write_ = nullptr;
  std::array<uint8_t, 256>
      scale_{};                   // a sub-byte sample's value as 8 bits (or as itself, for indices)
  std::vector<uint8_t> scratch_;  // 8-bit samples, interleaved, for the other forms
};

}  // namespace bmp2pyr
