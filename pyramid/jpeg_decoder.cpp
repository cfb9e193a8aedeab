#include "pyramid/jpeg_decoder.h"

#include <string>

#include "platform/error.h"
#include "raster/jpeg_error.h"

namespace bmp2pyr {
namespace {

// Level -1 is a warning. libjpeg warns about corrupt data and goes on with
// made-up pixels; a tile that only looks right would hide a damaged level.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegErrorExit(cinfo);
}

}  // namespace

struct JpegDecoder::Impl {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  // Where this call's pixels go (members, not locals: longjmp may not
  // clobber them).
  PixelTarget target;
  RgbImage* image = nullptr;

  enum class Result { kDone, kLibraryError, kWrongSize };

  // Decodes into `target`, or into `image` sized after the frame header is
  // checked when `image` is set. Holds no object with a destructor, since
  // longjmp may leave it.
  Result Decompress(std::span<const uint8_t> jpeg, int32_t width, int32_t height) {
    if (setjmp(err.jump)) return Result::kLibraryError;
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    frameWidth = static_cast<int32_t>(cinfo.image_width);
    frameHeight = static_cast<int32_t>(cinfo.image_height);
    if (frameWidth != width || frameHeight != height) return Result::kWrongSize;
    if (image) {
      image->Resize(width, height);
      target = {image->pixels.data(), static_cast<size_t>(width) * 3, PixelTarget::Layout::kRgb};
    }
    // libjpeg-turbo spreads grey over the colour channels itself.
    cinfo.out_color_space = target.layout == PixelTarget::Layout::kRgb ? JCS_RGB : JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = target.firstRow + cinfo.output_scanline * target.stride;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return Result::kDone;
  }

  void Run(std::span<const uint8_t> jpeg, int32_t width, int32_t height, const PixelTarget& to,
           RgbImage* to_image) {
    if (int64_t{width} * height > MaxJpegPixels(jpeg.size())) {
      throw Error(std::to_string(width) + " x " + std::to_string(height) +
                  " pixels is more than a JPEG stream of " + std::to_string(jpeg.size()) +
                  " bytes holds");
    }
    target = to;
    image = to_image;
    Result result;
    try {
      result = Decompress(jpeg, width, height);
    } catch (...) {  // out of memory for the picture: leave the decoder reusable
      jpeg_abort_decompress(&cinfo);
      throw;
    }
    if (result == Result::kDone) return;
    jpeg_abort_decompress(&cinfo);
    if (result == Result::kWrongSize) {
      throw Error("decodes to " + std::to_string(frameWidth) + " x " + std::to_string(frameHeight) +
                  " pixels, expected " + std::to_string(width) + " x " + std::to_string(height));
    }
    throw Error("JPEG error #" + std::to_string(err.code) + ": " + err.text);
  }
};

JpegDecoder::JpegDecoder() : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.cinfo.err = jpeg_std_error(&m.err.pub);
  m.err.pub.error_exit = JpegErrorExit;
  m.err.pub.emit_message = OnMessage;
  jpeg_create_decompress(&m.cinfo);
}

JpegDecoder::~JpegDecoder() { jpeg_destroy_decompress(&impl_->cinfo); }

void JpegDecoder::Decode(std::span<const uint8_t> jpeg, int32_t width, int32_t height,
                         RgbImage& out) {
  impl_->Run(jpeg, width, height, {}, &out);
}

void JpegDecoder::DecodeInto(std::span<const uint8_t> jpeg, int32_t width, int32_t height,
                             const PixelTarget& target) {
  impl_->Run(jpeg, width, height, target, nullptr);
}

}  // namespace bmp2pyr
