#pragma once

#include <memory>
#include <string>

#include "georef/georeference.h"
#include "pyramid/jpeg_decoder.h"

namespace bmp2pyr::cli {

enum class ImageFormat { kPng, kJpeg, kTiff, kBmp };

// The format an output name asks for by its extension (.png, .jpg, .jpeg,
// .tif, .tiff, .bmp, any case); false for any other name.
bool ImageFormatOf(const std::string& path, ImageFormat& format);

// Writes an RGB picture to a file a band of rows at a time, so that memory
// does not grow with the picture: PNG (fast deflate), baseline JPEG
// (quality 90), TIFF (LZW, BigTIFF when the pixels pass 3 GiB) or 24-bit BMP
// (rows stored top first). Errors throw Error "<path>: ...".
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // Appends the band's rows; the bands' widths are the picture's width and
  // their heights add up to its height.
  virtual void WriteRows(const RgbImage& band) = 0;
  // Completes the file after the last row and closes it.
  virtual void Finish() = 0;
};

// Creates `path` (which must not exist) for a `width` x `height` picture.
// Messages name `shown_name`, the name the user gave. A TIFF given `place`
// (the picture's own pixel corners) carries it as GeoTIFF tags; the other
// formats ignore it (their world file is the caller's).
std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, const std::string& path,
                                             const std::string& shown_name, int32_t width,
                                             int32_t height, const Georeference* place = nullptr);

}  // namespace bmp2pyr::cli
