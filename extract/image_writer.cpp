/*
 * Each supported format has a writer that creates its file and writes the header in its
 * constructor, takes the picture as bands of RGB rows from top to bottom, and completes the file
 * in Finish. MakeImageWriter picks the writer, and ImageFormatOf picks the format from a file
 * name. The bands must add up to the height given at the start, and Finish comes once, after the
 * last of them. Failures of the C libraries are turned into Error, which names the file by the
 * name meant for the user, not by the path being written.
 */
#include "extract/image_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "georef/geotiff_keys.h"
#include "platform/error.h"
#include "platform/file.h"
#include "raster/bmp_header.h"

namespace bmp2pyr::cli {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes past 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A new file as a stdio stream for the libraries that write through one.
FILE* CreateStream(const std::string& path, const std::string& shown_name) {
  // O_EXCL makes the open fail when the path already exists, so a file made by someone else is
  // neither truncated nor followed through a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    // The reason is taken before close(), which may change errno.
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw Error(shown_name, "cannot create file: " + reason);
  }
  return f;
}

void CloseStream(FILE*& f, const std::string& shown_name) {
  // The error flag is read first because fclose() ends the stream; fclose() itself can still fail
  // while writing out the last buffered bytes. The pointer is cleared before the throw so that the
  // writer's destructor does not close the stream a second time.
  const bool failed = std::ferror(f) != 0;
  const int closed = std::fclose(f);
  f = nullptr;
  if (failed || closed != 0)
    throw Error(shown_name, std::string("write error: ") + std::strerror(errno));
}

// libpng reports errors through a callback that must not return: it jumps
// back to the frame that called the library, which throws from there.
class PngWriter final : public ImageWriter {
 public:
  PngWriter(const std::string& path, std::string shown_name, int32_t width, int32_t height)
      : shown_(std::move(shown_name)) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    // A null info_ covers both failures, since it stays null when png_ could not be made.
    if (!info_) throw Error(shown_, "cannot start the PNG encoder");
    file_ = CreateStream(path, shown_);
    if (!Begin(width, height)) Fail();
  }
  ~PngWriter() override {
    png_destroy_write_struct(&png_, &info_);
    if (file_) std::fclose(file_);
  }
  void WriteRows(const RgbImage& band) override {
    if (!Rows(band)) Fail();
  }
  void Finish() override {
    if (!End()) Fail();
    CloseStream(file_, shown_);
  }

 private:
  static void OnError(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
    // The text is copied into the writer, cut to 199 characters if longer, because it has to
    // outlast the jump out of libpng.
    std::snprintf(self->message_, sizeof self->message_, "%s", message);
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}

  // These hold no object with a destructor, since longjmp may leave them.
  bool Begin(int32_t width, int32_t height) {
    // A jump target is valid only while the function that called setjmp is still running, so
    // Begin, Rows and End each set their own. An error inside the library comes back here as a
    // nonzero result, and the false return lets the caller throw with ordinary C++ unwinding.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A whole level is hundreds of megapixels: the fastest deflate level
    // keeps an extract in seconds and costs little size on photographs.
    png_set_compression_level(png_, 1);
    png_write_info(png_, info_);
    return true;
  }
  bool Rows(const RgbImage& band) {
    if (setjmp(png_jmpbuf(png_))) return false;
    for (int32_t y = 0; y < band.height; ++y) png_write_row(png_, band.Row(y));
    return true;
  }
  bool End() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    return true;
  }
  [[noreturn]] void Fail() { throw Error(shown_, std::string("PNG error: ") + message_); }

  std::string shown_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  FILE* file_ = nullptr;
  char message_[200] = {};
};

// `pub` must stay the first member: libjpeg keeps only a pointer to it, and OnJpegError casts that
// pointer back to the whole struct to reach `jump` and `text`.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
};

// The default error_exit ends the process. This one formats the message while cinfo still holds
// its details, then jumps to the setjmp of the running Begin, Rows or End.
void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  err->pub.format_message(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

class JpegWriter final : public ImageWriter {
 public:
  JpegWriter(const std::string& path, std::string shown_name, int32_t width, int32_t height)
      : shown_(std::move(shown_name)) {
    // The error manager is attached before jpeg_create_compress, which already reports through it.
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = OnJpegError;
    err_.pub.output_message = [](j_common_ptr) {};
    jpeg_create_compress(&cinfo_);
    file_ = CreateStream(path, shown_);
    if (!Begin(width, height)) Fail();
  }
  ~JpegWriter() override {
    jpeg_destroy_compress(&cinfo_);
    if (file_) std::fclose(file_);
  }
  void WriteRows(const RgbImage& band) override {
    if (!Rows(band)) Fail();
  }
  void Finish() override {
    if (!End()) Fail();
    CloseStream(file_, shown_);
  }

 private:
  bool Begin(int32_t width, int32_t height) {
    if (setjmp(err_.jump)) return false;
    jpeg_stdio_dest(&cinfo_, file_);
    cinfo_.image_width = static_cast<JDIMENSION>(width);
    cinfo_.image_height = static_cast<JDIMENSION>(height);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo_);
    // TRUE holds the quantization tables to 8-bit values, so the stream stays readable by baseline
    // decoders. The call follows jpeg_set_defaults, which would reset the quality.
    jpeg_set_quality(&cinfo_, 90, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    return true;
  }
  bool Rows(const RgbImage& band) {
    if (setjmp(err_.jump)) return false;
    for (int32_t y = 0; y < band.height; ++y) {
      JSAMPROW row = const_cast<JSAMPROW>(band.Row(y));  // only read
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    return true;
  }
  bool End() {
    if (setjmp(err_.jump)) return false;
    // libjpeg raises an error here when fewer rows were written than image_height announced, so a
    // short picture fails instead of being finished.
    jpeg_finish_compress(&cinfo_);
    return true;
  }
  [[noreturn]] void Fail() { throw Error(shown_, std::string("JPEG error: ") + err_.text); }

  std::string shown_;
  jpeg_compress_struct cinfo_{};
  JpegErrorManager err_;
  FILE* file_ = nullptr;
};

// libtiff reports through process-wide handlers; the message of the last
// error on this thread is kept for the exception.
thread_local std::string tiff_error;
// vsnprintf cuts a long message to fit `text`; the module name, when libtiff gives one, goes in
// front.
void OnTiffError(const char* module, const char* format, va_list args) {
  char text[300];
  std::vsnprintf(text, sizeof text, format, args);
  tiff_error = module ? std::string(module) + ": " + text : text;
}
void OnTiffWarning(const char*, const char*, va_list) {}

class TiffWriter final : public ImageWriter {
 public:
  TiffWriter(const std::string& path, std::string shown_name, int32_t width, int32_t height,
             const Georeference* place)
      : shown_(std::move(shown_name)) {
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(OnTiffWarning);
    // Exclusive creation first, as for the other formats; libtiff then
    // writes into the empty file.
    std::fclose(CreateStream(path, shown_));
    // Classic TIFF has 32-bit offsets and ends at 4 GiB, so BigTIFF ("w8") is chosen by the
    // uncompressed size, from 3 GiB up: LZW can enlarge data that does not compress. For example,
    // 40000 x 30000 pixels are 3,600,000,000 bytes, over the limit of 3,221,225,472. Widening to
    // int64_t first keeps the product from overflowing.
    const bool big = int64_t{width} * height * 3 > (int64_t{3} << 30);
    if (place) RegisterGeoTiffTags();  // before the open: libtiff takes only tags it knows
    tiff_ = TIFFOpen(path.c_str(), big ? "w8" : "w");
    if (!tiff_) Fail();
    TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The default strip size is worked out from the bytes in a row, so width, samples and bits
    // must be set before this.
    TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
    std::string problem;
    if (place && !WriteGeoTiffKeys(tiff_, place->transform, place->system, problem)) {
      throw Error(shown_, "GeoTIFF tags: " + problem);
    }
  }
  ~TiffWriter() override {
    if (tiff_) TIFFClose(tiff_);
  }
  void WriteRows(const RgbImage& band) override {
    // row_ counts through the whole picture, while y starts again at 0 in each band.
    for (int32_t y = 0; y < band.height; ++y, ++row_) {
      // TIFFWriteScanline takes a non-const row; with a predictor it
      // changes the row in place, so it gets a copy.
      scratch_.assign(band.Row(y), band.Row(y) + size_t(band.width) * 3);
      if (TIFFWriteScanline(tiff_, scratch_.data(), row_, 0) < 0) Fail();
    }
  }
  void Finish() override {
    // TIFFClose returns no result, so the last write is checked by flushing first. The handle is
    // closed and cleared before a possible throw, which keeps the destructor from closing it
    // again.
    const bool flushed = TIFFFlush(tiff_) == 1;
    TIFFClose(tiff_);
    tiff_ = nullptr;
    if (!flushed) Fail();
  }

 private:
  [[noreturn]] void Fail() { throw Error(shown_, "TIFF error: " + tiff_error); }

  std::string shown_;
  TIFF* tiff_ = nullptr;
  uint32_t row_ = 0;
  std::vector<uint8_t> scratch_;
};

// BMP rows are stored bottom-up unless the height is negative; top-down
// lets the rows go out in the order they are composed.
class BmpWriter final : public ImageWriter {
 public:
  BmpWriter(const std::string& path, const std::string& shown_name, int32_t width, int32_t height)
      : file_(WritableFile::CreateExclusive(path, shown_name)), out_(file_) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
    // stride of 16.
    stride_ = (int64_t{width} * 3 + 3) / 4 * 4;
    const int64_t pixel_bytes = stride_ * height;
    constexpr uint32_t kHeadersBytes = kBmpFileHeaderBytes + 40;
    // The header's size fields are 32 bits wide, so the sum is checked in 64 bits before the casts
    // below. At 40000 x 40000 pixels it is about 4.8 billion bytes and is refused.
    if (kHeadersBytes + pixel_bytes > int64_t{UINT32_MAX}) {
      throw Error(shown_name, std::to_string(width) + " x " + std::to_string(height) +
                                  " pixels are too many for a BMP file (4 GiB at most)");
    }
    BmpHeader h;
    h.fileSize = static_cast<uint32_t>(kHeadersBytes + pixel_bytes);
    h.pixelDataOffset = kHeadersBytes;
    h.infoHeaderSize = 40;
    h.imageWidth = width;
    h.imageHeight = height;
    h.topDown = true;
    h.bitsPerPixel = 24;
    h.compression = BmpCompression::kRgb;
    h.imageSize = static_cast<uint32_t>(pixel_bytes);
    h.pixelsPerMeterX = 2835;  // 72 dpi
    h.pixelsPerMeterY = 2835;
    out_.Write(EncodeBmpHeader(h));
  }
  void WriteRows(const RgbImage& band) override {
    // Zeroing the row sets its padding bytes, which the pixel loop does not touch.
    row_.assign(static_cast<size_t>(stride_), 0);
    for (int32_t y = 0; y < band.height; ++y) {
      const uint8_t* from = band.Row(y);
      for (int32_t x = 0; x < band.width; ++x, from += 3) {
        // BMP stores a pixel as blue, green, red, the reverse of the band's order.
        row_[x * 3] = from[2];
        row_[x * 3 + 1] = from[1];
        row_[x * 3 + 2] = from[0];
      }
      out_.Write(row_);
    }
  }
  void Finish() override {
    // Buffered rows have to reach the file before it is closed.
    out_.Flush();
    file_.Close();
  }

 private:
  // Declared before out_, which is built on it: members are constructed in order of declaration.
  WritableFile file_;
  BufferedWriter out_;
  int64_t stride_ = 0;
  std::vector<uint8_t> row_;
};

}  // namespace

bool ImageFormatOf(const std::string& path, ImageFormat& format) {
  // Searching for either character finds a dot only in the last path component: "maps.png/view"
  // stops at the slash and has no format. `format` is left unchanged when the result is false.
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return false;
  const std::string ext = Lower(path.substr(dot + 1));
  if (ext == "png") {
    format = ImageFormat::kPng;
  } else if (ext == "jpg" || ext == "jpeg") {
    format = ImageFormat::kJpeg;
  } else if (ext == "tif" || ext == "tiff") {
    format = ImageFormat::kTiff;
  } else if (ext == "bmp") {
    format = ImageFormat::kBmp;
  } else {
    return false;
  }
  return true;
}

// `path` is the file created and `shown_name` the one used in messages. `place` may be null, and
// only the TIFF writer uses it.
std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, const std::string& path,
                                             const std::string& shown_name, int32_t width,
                                             int32_t height, const Georeference* place) {
  switch (format) {
    case ImageFormat::kPng:
      return std::make_unique<PngWriter>(path, shown_name, width, height);
    case ImageFormat::kJpeg:
      // 65500 is libjpeg's own limit on a side. Testing it here refuses the picture before the
      // writer creates a file.
      if (width > 65500 || height > 65500) {
        throw Error(shown_name, "JPEG pictures are at most 65500 pixels a side");
      }
      return std::make_unique<JpegWriter>(path, shown_name, width, height);
    case ImageFormat::kTiff:
      return std::make_unique<TiffWriter>(path, shown_name, width, height, place);
    case ImageFormat::kBmp:
      return std::make_unique<BmpWriter>(path, shown_name, width, height);
  }
  // Reached only by a value that matches no case above.
  throw Error(shown_name, "unknown image format");
}

}  // namespace bmp2pyr::cli
