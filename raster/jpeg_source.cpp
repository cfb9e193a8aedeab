#include "raster/jpeg_source.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "platform/error.h"
#include "raster/forward_reader.h"
#include "raster/jpeg_error.h"
#include "raster/size_guard.h"
#include "raster/whole_image_memory.h"

#include <jerror.h>  // after jpeglib.h (jpeg_error.h)

namespace bmp2pyr {
namespace {

// Huffman coding spends at least one bit on each 8 x 8 block it codes. A
// sequential file codes every component; one of them has the largest
// horizontal sampling factor, so its blocks cover at most 8 x 32 pixels
// (vertical factor 1 of at most 4), and each block needs a DC code and an
// end-of-block code: 2 bits for 256 pixels, 1024 pixels a byte.
constexpr uint64_t kSequentialPixelsPerByte = 1024;
// A file libjpeg holds whole (progressive, or components in scans of their
// own) is bounded by what real files hold, not by what the format allows:
// coefficients for every block of the image are allocated up front, and all
// of them touched as it decodes. Every encoder codes the DC of every block of every component, at
// least one bit each, so the component at full resolution (the one of the
// largest sampling factors) alone costs a bit for each 8 x 8 pixels: 512
// pixels a byte at most, reached only by a flat image (libjpeg writes a
// flat grey page progressive at about 250 pixels a byte). Twice that is
// allowed. A file claiming more must leave scans out, which libjpeg fills
// with grey: a decompression bomb (a progressive file coding only the DC
// of a quarter-sampled component reaches 8192 pixels a byte), not a
// picture. Arithmetic coding has no such floor (a flat image of any size
// codes to about a hundred bytes), so it is held to the format's 65535 x
// 65535 only: a sequential file needs memory by the row, whatever its
// height, and one held whole is held to the available memory below.
constexpr uint64_t kWholeImagePixelsPerByte = 1024;
// Real progressive files have about ten scans; thousands of tiny ones would
// have the decoder pass over the image thousands of times.
constexpr int kMostScans = 1000;

// Warnings that concern nothing the pixels depend on. Every other warning
// is corrupt or missing data, which libjpeg replaces with made-up pixels:
// the file is refused instead.
bool Harmless(int code) {
  return code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC || code == JWRN_ADOBE_XFORM ||
         // Bytes between markers outside the coded data (padding some
         // writers leave); damage inside it shows as the other warnings.
         code == JWRN_EXTRANEOUS_DATA;
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && !Harmless(cinfo->err->msg_code)) JpegErrorExit(cinfo);
}

void Quiet(j_common_ptr) {}

void CountScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMostScans) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    err->code = -1;
    std::snprintf(err->text, sizeof err->text, "more than %d scans", kMostScans);
    std::longjmp(err->jump, 1);
  }
}

// The file, read forward through a ForwardReader.
struct FileSource {
  jpeg_source_mgr pub;  // first: libjpeg sees only this
  ForwardReader* reader;
};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  const std::span<const uint8_t> piece = src->reader->NextPiece();
  if (piece.empty()) {
    // The standard end: warn, which refuses the file (a failed read is
    // reported in its place).
    WARNMS(cinfo, JWRN_JPEG_EOF);
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    src->pub.next_input_byte = kEnd;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->pub.next_input_byte = piece.data();
  src->pub.bytes_in_buffer = piece.size();
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (static_cast<size_t>(count) > src->bytes_in_buffer) {
    count -= static_cast<long>(src->bytes_in_buffer);
    src->fill_input_buffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// CMYK as common readers show it: each ink darkens its colour and black all
// three, R = (255 - C) * (255 - K) / 255. Adobe's writers store the inks
// inverted (255 - C ...), and readers take every file with an Adobe marker
// to be so: there R = C * K / 255 of the stored values.
template <bool kInverted>
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int32_t width) {
  for (int32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const uint32_t k = kInverted ? cmyk[3] : 255u - cmyk[3];
    const uint32_t c = kInverted ? cmyk[0] : 255u - cmyk[0];
    const uint32_t m = kInverted ? cmyk[1] : 255u - cmyk[1];
    const uint32_t y = kInverted ? cmyk[2] : 255u - cmyk[2];
    bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

const char* ColourSpaceName(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return "grey";
    case JCS_YCbCr:
      return "YCbCr";
    case JCS_RGB:
      return "RGB";
    case JCS_CMYK:
      return "CMYK";
    case JCS_YCCK:
      return "YCCK";
    default:
      return "unknown colour space";
  }
}

// libjpeg's decompressor, destroyed with its owner.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

class JpegSource final : public RowSource {
 public:
  JpegSource(const std::string& path, const RasterOptions& options) : reader_(path) {
    info_.name = path;
    d_.cinfo.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = JpegErrorExit;
    err_.pub.emit_message = OnJpegMessage;
    err_.pub.output_message = Quiet;
    source_.pub.init_source = InitSource;
    source_.pub.fill_input_buffer = FillInputBuffer;
    source_.pub.skip_input_data = SkipInputData;
    source_.pub.resync_to_restart = jpeg_resync_to_restart;
    source_.pub.term_source = TermSource;
    source_.reader = &reader_;
    progress_.progress_monitor = CountScans;
    if (!ReadHeader()) Fail();
    const jpeg_decompress_struct& c = d_.cinfo;
    info_.width = static_cast<int32_t>(c.image_width);
    info_.height = static_cast<int32_t>(c.image_height);
    // Progressive files, and sequential ones whose components come in scans
    // of their own, are buffered whole by libjpeg (the header is read, so
    // this call cannot fail).
    wholeImage_ = jpeg_has_multiple_scans(&d_.cinfo);
    const std::string whole_form = std::string(c.progressive_mode ? "progressive" : "multi-scan") +
                                   " " + std::to_string(info_.width) + " x " +
                                   std::to_string(info_.height) + " JPEG";
    if (wholeImage_ && !c.arith_code) {
      RefuseWholeImageBeyondFile(whole_form);
    } else if (!c.arith_code) {
      RefuseMorePixelsThanFileHolds(path, info_.width, info_.height, reader_.size(),
                                    kSequentialPixelsPerByte);
    }
    RefuseMorePixelsThanAllowed(path, info_.width, info_.height, options.maxPixels);
    if (wholeImage_) RefuseWholeImageBeyondMemory(path, "a " + whole_form, CoefficientBytes());
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    info_.format = "JPEG";
    info_.rowsAreDecoded = true;
    info_.form = std::string(c.progressive_mode ? "progressive" : "sequential") +
                 (c.arith_code ? ", arithmetic" : "") + ", " + ColourSpaceName(c.jpeg_color_space) +
                 (cmyk && c.saw_Adobe_marker ? " (Adobe, inverted)" : "");
    if (wholeImage_) {
      info_.reading = std::string("the whole image at once (") +
                      (c.progressive_mode ? "progressive" : "several scans") +
                      "): " + MemoryText(CoefficientBytes()) + " of coefficients";
    } else {
      info_.reading = "a row at a time";
    }
    if (cmyk) {
      // libjpeg turns YCCK into CMYK; the inks become colours here.
      d_.cinfo.out_color_space = JCS_CMYK;
      convertCmyk_ = c.saw_Adobe_marker ? CmykRowToBgr<true> : CmykRowToBgr<false>;
      scratch_.resize(static_cast<size_t>(info_.width) * 4);
    } else {
      d_.cinfo.out_color_space = JCS_EXT_BGR;  // grey spread over the three too
    }
    // A progressive image's coefficients are held whole by libjpeg, which
    // has no backing store here: past this it refuses, with our message.
    d_.cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min<uint64_t>(PhysicalMemoryBytes(), LONG_MAX));
  }

  const RasterInfo& info() const override { return info_; }

  void ReadRows(int32_t count, PixelBand& band) override {
    assert(count > 0 && nextRow_ + count <= info_.height);
    if (failed_) throw Error(info_.name, "JPEG: an earlier read failed");
    band.Shape(count, info_.width, 3);
    if (!started_) {
      if (!Start()) Fail();
      started_ = true;
    }
    if (convertCmyk_) {
      for (int32_t k = 0; k < count; ++k) {
        if (!ReadScanlines(scratch_.data(), 0, 1)) Fail();
        convertCmyk_(scratch_.data(), band.Row(k), info_.width);
      }
    } else if (!ReadScanlines(band.Row(0), band.stride, count)) {
      Fail();
    }
    nextRow_ += count;
    // Up to the end of image: a file cut after the last row's data is
    // still a truncated file.
    if (nextRow_ == info_.height && !Finish()) Fail();
  }

 private:
  // The functions that call into libjpeg: each sets the jump its errors
  // come back to and returns false then. They own nothing with a destructor.

  bool ReadHeader() {
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&d_.cinfo);
    d_.created = true;
    d_.cinfo.src = &source_.pub;
    d_.cinfo.progress = &progress_;
    jpeg_read_header(&d_.cinfo, TRUE);
    return true;
  }

  // For a progressive file this reads it whole.
  bool Start() {
    if (setjmp(err_.jump)) return false;
    jpeg_start_decompress(&d_.cinfo);
    return true;
  }

  bool ReadScanlines(uint8_t* first, size_t stride, int32_t count) {
    if (setjmp(err_.jump)) return false;
    for (int32_t done = 0; done < count;) {
      JSAMPROW row = first + static_cast<size_t>(done) * stride;
      done += static_cast<int32_t>(jpeg_read_scanlines(&d_.cinfo, &row, 1));
    }
    return true;
  }

  bool Finish() {
    if (setjmp(err_.jump)) return false;
    jpeg_finish_decompress(&d_.cinfo);
    return true;
  }

  // What libjpeg keeps of a progressive image: 64 coefficients of 2 bytes
  // for each block of each component.
  uint64_t CoefficientBytes() const {
    uint64_t bytes = 0;
    for (int i = 0; i < d_.cinfo.num_components; ++i) {
      const jpeg_component_info& comp = d_.cinfo.comp_info[i];
      bytes += uint64_t{comp.width_in_blocks} * comp.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
  }

  // Refuses a Huffman-coded file held whole that claims more pixels than
  // real files of its size hold (kWholeImagePixelsPerByte).
  void RefuseWholeImageBeyondFile(const std::string& form) const {
    const uint64_t pixels = uint64_t(info_.width) * uint64_t(info_.height);
    if (reader_.size() >= (pixels + kWholeImagePixelsPerByte - 1) / kWholeImagePixelsPerByte) {
      return;
    }
    throw Error(info_.name, "corrupt: a " + form + " cannot come from a file of " +
                                std::to_string(reader_.size()) + " bytes (at most " +
                                std::to_string(kWholeImagePixelsPerByte) +
                                " pixels a byte); it would need " + MemoryText(CoefficientBytes()) +
                                " to hold the whole image");
  }

  [[noreturn]] void Fail() {
    failed_ = true;
    if (reader_.failure()) throw *reader_.failure();
    if (wholeImage_ && (err_.code == JERR_OUT_OF_MEMORY || err_.code == JERR_NO_BACKING_STORE)) {
      throw Error(info_.name, std::string("a ") +
                                  (d_.cinfo.progressive_mode ? "progressive " : "multi-scan ") +
                                  std::to_string(info_.width) + " x " +
                                  std::to_string(info_.height) + " JPEG needs " +
                                  MemoryText(CoefficientBytes()) + " at once, which cannot be had");
    }
    throw Error(info_.name, std::string("JPEG: ") + err_.text);
  }

  ForwardReader reader_;
  bool wholeImage_ = false;  // libjpeg buffers the whole image
  JpegErrorManager err_;
  FileSource source_{};
  jpeg_progress_mgr progress_{};
  Decompressor d_;  // after what it points to
  RasterInfo info_;
  void (*convertCmyk_)(const uint8_t*, uint8_t*, int32_t) = nullptr;
  std::vector<uint8_t> scratch_;  // one CMYK row
  int32_t nextRow_ = 0;
  bool started_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<RowSource> OpenJpeg(const std::string& path, const RasterOptions& options) {
  return std::make_unique<JpegSource>(path, options);
}

}  // namespace bmp2pyr
