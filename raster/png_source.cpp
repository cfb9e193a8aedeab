#include "raster/png_source.h"

#include <png.h>

#include <cassert>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "platform/error.h"
#include "raster/bgra_composite.h"
#include "raster/forward_reader.h"
#include "raster/pixel_math.h"
#include "raster/size_guard.h"
#include "raster/whole_image_memory.h"

namespace bmp2pyr {
namespace {

// Deflate codes at most 258 repeated bytes with one 1-bit literal/length
// code and a 1-bit distance code, so one byte of compressed data gives at
// most 258 * 8 / 2 = 1032 bytes of filtered rows. Rows hold their pixels'
// bits and a filter byte more, so a file of N bytes holds at most
// N * 1032 * 8 / (bits per pixel) pixels; chunk framing only lowers that.
constexpr uint64_t kDeflateMaxRatio = 1032;

// The largest image the rest of the tool can take; libpng's own default
// limit (1,000,000 pixels a side) would refuse legitimate wide scans.
constexpr uint32_t kLargestSide = 0x7FFFFFFF;

struct PngMessage {
  char text[256] = {};
};

// libpng's error callback: keeps the library's words and jumps back to the
// setjmp of the frame that called into libpng, which throws from there.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(kept->text, sizeof kept->text, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (and benign errors, which libpng turns into warnings when
// reading) concern ancillary data the conversion does not use.
void OnPngWarning(png_structp, png_const_charp) {}

void ReadPngData(png_structp png, png_bytep data, size_t length) {
  auto* reader = static_cast<ForwardReader*>(png_get_io_ptr(png));
  if (!reader->ReadExact({data, length})) {
    png_error(png, reader->failure() ? "read error" : "truncated: the file ends early");
  }
}

const char* ColourTypeName(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
      return "grey";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return "grey+alpha";
    case PNG_COLOR_TYPE_PALETTE:
      return "palette";
    case PNG_COLOR_TYPE_RGB:
      return "RGB";
    default:
      return "RGBA";
  }
}

// libpng's read and info structures, destroyed together.
struct PngHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngHandle(const PngHandle&) = delete;
  PngHandle& operator=(const PngHandle&) = delete;
  PngHandle(PngMessage* message, ForwardReader* reader) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, OnPngError, OnPngWarning);
    if (png) info = png_create_info_struct(png);
    if (png && info) png_set_read_fn(png, reader, ReadPngData);
  }
  ~PngHandle() { png_destroy_read_struct(&png, &info, nullptr); }
};

class PngSource final : public RowSource {
 public:
  PngSource(const std::string& path, const RasterOptions& options)
      : reader_(path),
        background_(options.background),
        handle_(&message_, &reader_),
        png_(handle_.png),
        pngInfo_(handle_.info) {
    info_.name = path;
    if (!png_ || !pngInfo_) throw Error(path, "PNG: libpng cannot be set up");
    png_set_user_limits(png_, kLargestSide, kLargestSide);
    if (!ReadHeader()) Fail();

    info_.width = static_cast<int32_t>(png_get_image_width(png_, pngInfo_));
    info_.height = static_cast<int32_t>(png_get_image_height(png_, pngInfo_));
    const int depth = png_get_bit_depth(png_, pngInfo_);
    const int colour_type = png_get_color_type(png_, pngInfo_);
    interlaced_ = png_get_interlace_type(png_, pngInfo_) != PNG_INTERLACE_NONE;
    const bool transparency = png_get_valid(png_, pngInfo_, PNG_INFO_tRNS) != 0;
    const uint64_t bits_per_pixel = uint64_t{png_get_channels(png_, pngInfo_)} * depth;
    RefuseMorePixelsThanFileHolds(path, info_.width, info_.height, reader_.size(),
                                  (kDeflateMaxRatio * 8 + bits_per_pixel - 1) / bits_per_pixel);
    RefuseMorePixelsThanAllowed(path, info_.width, info_.height, options.maxPixels);

    info_.format = "PNG";
    info_.rowsAreDecoded = true;
    info_.form = std::to_string(depth) + "-bit " + ColourTypeName(colour_type) +
                 (transparency ? ", transparency" : "") + (interlaced_ ? ", interlaced" : "");
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
      info_.colorMode = ColorMode::kPalette8;
      SetPalette();
      outBytesPerPixel_ = 1;
    } else {
      composite_ = transparency || (colour_type & PNG_COLOR_MASK_ALPHA) != 0;
      outBytesPerPixel_ = composite_ ? 4 : 3;
    }
    rowBytes_ = static_cast<size_t>(info_.width) * outBytesPerPixel_;
    if (!SetTransforms(colour_type)) Fail();
    if (png_get_rowbytes(png_, pngInfo_) != rowBytes_) {
      throw Error(path, "PNG: unexpected row size after conversion");  // a libpng change
    }
    if (interlaced_) {
      RefuseWholeImageBeyondMemory(path, WholeForm(), ImageBytes());
      info_.reading = "the whole image at once (interlaced): " + MemoryText(ImageBytes());
    } else {
      info_.reading = "a row at a time";
      if (composite_) scratch_.resize(rowBytes_);
    }
  }

  const RasterInfo& info() const override { return info_; }

  void ReadRows(int32_t count, PixelBand& band) override {
    assert(count > 0 && nextRow_ + count <= info_.height);
    if (failed_) throw Error(info_.name, "PNG: an earlier read failed");
    band.Shape(count, info_.width, info_.bytesPerPixel());
    if (interlaced_) {
      if (image_.empty()) ReadWholeImage();
      for (int32_t k = 0; k < count; ++k) {
        Deliver(image_.data() + static_cast<size_t>(nextRow_ + k) * rowBytes_, band.Row(k));
      }
    } else if (!ReadBandRows(band, count)) {
      Fail();
    }
    nextRow_ += count;
    // The rest of the file (the last chunk's CRC, IEND) is checked too: a
    // file cut after the last row's data is still a truncated file.
    if (nextRow_ == info_.height && !Finish()) Fail();
  }

 private:
  // The functions that call into libpng: each sets the jump libpng's errors
  // come back to and returns false then. They own nothing with a destructor.

  bool ReadHeader() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_info(png_, pngInfo_);
    return true;
  }

  // Everything becomes blue, green, red (grey spread over the three), with
  // alpha when there is any to composite, 8 bits a sample; palette images
  // stay one index a byte. Gamma and colour-space chunks are ignored: the
  // stored values are the pixels, as in the other formats.
  bool SetTransforms(int colour_type) {
    if (setjmp(png_jmpbuf(png_))) return false;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_packing(png_);
    } else {
      // Rounds 16 bits to 8 exactly as Scale16To8 does (all 65536 values
      // checked against libpng 1.6).
      png_set_scale_16(png_);
      png_set_expand_gray_1_2_4_to_8(png_);  // v * 255 / (2^depth - 1), as ScaleBitsTo8
      if (png_get_valid(png_, pngInfo_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
      if (!(colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png_);
      png_set_bgr(png_);
    }
    if (interlaced_) png_set_interlace_handling(png_);
    png_read_update_info(png_, pngInfo_);
    return true;
  }

  bool ReadBandRows(PixelBand& band, int32_t count) {
    if (setjmp(png_jmpbuf(png_))) return false;
    for (int32_t k = 0; k < count; ++k) {
      if (composite_) {
        png_read_row(png_, scratch_.data(), nullptr);
        CompositeBgraRow(scratch_.data(), band.Row(k), info_.width, background_);
      } else {
        png_read_row(png_, band.Row(k), nullptr);
      }
    }
    return true;
  }

  bool ReadAllPasses(int passes) {
    if (setjmp(png_jmpbuf(png_))) return false;
    for (int pass = 0; pass < passes; ++pass) {
      for (int32_t y = 0; y < info_.height; ++y) {
        png_read_row(png_, image_.data() + static_cast<size_t>(y) * rowBytes_, nullptr);
      }
    }
    return true;
  }

  bool Finish() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_end(png_, nullptr);
    return true;
  }

  // The pieces that may throw, outside the jumps.

  // A palette with transparency is composited entry by entry onto the
  // background, so the image stays a palette image whose entries are the
  // colours its pixels show.
  void SetPalette() {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png_, pngInfo_, &entries, &count);  // libpng refuses a palette image without one
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    png_get_tRNS(png_, pngInfo_, &alphas, &alpha_count, nullptr);
    const auto [blue, green, red] = BgrBytes(background_);
    for (int i = 0; i < count && i < 256; ++i) {
      const uint8_t alpha = i < alpha_count ? alphas[i] : 255;
      info_.palette.SetEntry(i, Composite(entries[i].red, alpha, red),
                             Composite(entries[i].green, alpha, green),
                             Composite(entries[i].blue, alpha, blue));
    }
    info_.paletteSize = count;
  }

  uint64_t ImageBytes() const { return uint64_t{rowBytes_} * static_cast<uint64_t>(info_.height); }

  std::string WholeForm() const {
    return "an interlaced " + std::to_string(info_.width) + " x " + std::to_string(info_.height) +
           " PNG";
  }

  // The memory was there when the file was opened; an allocation that fails
  // now is refused with what it asked for.
  void ReadWholeImage() {
    try {
      image_.resize(static_cast<size_t>(ImageBytes()));
    } catch (const std::bad_alloc&) {
      throw Error(info_.name, WholeForm() + " needs " + MemoryText(ImageBytes()) +
                                  " at once, which cannot be had");
    }
    if (!ReadAllPasses(png_set_interlace_handling(png_))) Fail();
  }

  void Deliver(const uint8_t* row, uint8_t* out) const {
    if (composite_) {
      CompositeBgraRow(row, out, info_.width, background_);
    } else {
      std::memcpy(out, row, rowBytes_);
    }
  }

  [[noreturn]] void Fail() {
    failed_ = true;
    image_ = {};
    if (reader_.failure()) throw *reader_.failure();
    throw Error(info_.name, std::string("PNG: ") + message_.text);
  }

  ForwardReader reader_;
  uint32_t background_;
  PngMessage message_;
  PngHandle handle_;
  png_structp const png_;
  png_infop const pngInfo_;
  RasterInfo info_;
  bool interlaced_ = false;
  bool composite_ = false;    // rows come as BGRA and are composited
  int outBytesPerPixel_ = 3;  // as libpng delivers them
  size_t rowBytes_ = 0;
  std::vector<uint8_t> scratch_;                                 // one BGRA row
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> image_;  // interlaced: all rows
  int32_t nextRow_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<RowSource> OpenPng(const std::string& path, const RasterOptions& options) {
  return std::make_unique<PngSource>(path, options);
}

}  // namespace bmp2pyr
