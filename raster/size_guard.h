#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace bmp2pyr {

// Refuses, before anything is allocated for it, a header that declares more
// pixels than its file can hold: a compressed format's coding can expand one
// byte of the file into at most `max_pixels_per_byte` pixels, so a larger
// image is a corrupt (or hostile) header, not a picture. Throws Error
// "<name>: corrupt: W x H pixels cannot come from a file of N bytes".
//
// With `bits_per_pixel` above 1, `max_pixels_per_byte` counts pixels of one
// bit, and a pixel of more bits (samples x bits a sample) weighs as many.
void RefuseMorePixelsThanFileHolds(const std::string& name, int64_t width, int64_t height,
                                   uint64_t file_size, uint64_t max_pixels_per_byte,
                                   uint64_t bits_per_pixel = 1);

// A source of more pixels than its caller allows (RasterOptions::maxPixels).
// A type of its own so that a front end can say how to allow more.
class PixelLimitError : public Error {
 public:
  PixelLimitError(const std::string& name, int64_t width, int64_t height, uint64_t limit);
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
};

// Throws PixelLimitError "<name>: W x H pixels, more than the limit of N"
// when `max_pixels` is not 0 and width x height exceeds it.
void RefuseMorePixelsThanAllowed(const std::string& name, int64_t width, int64_t height,
                                 uint64_t max_pixels);

}  // namespace bmp2pyr
