#include "pyramid/jpeg_encoder.h"

#include <string>
#include <vector>

#include "platform/error.h"
#include "raster/jpeg_error.h"

namespace bmp2pyr {
namespace {

void OnMessage(j_common_ptr) {}  // warnings are not the user's concern

// Destination that appends into a growing vector we keep between tiles.
struct VectorDestination {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  if (d->out->size() < 65536) d->out->resize(65536);
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  // Called when the buffer is full: all of it holds output.
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  const size_t used = d->out->size();
  d->out->resize(used * 2);
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr) {}

}  // namespace

struct JpegEncoder::Impl {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err;
  VectorDestination dest{};
  std::vector<uint8_t> out;
  // The parameters the compressor holds from the last tile. They survive
  // jpeg_finish_compress, and every tile writes all its tables, so a tile
  // with the same quality and grey switch reuses them unchanged.
  int quality = -1;
  bool gray = false;
  PixelLayout layout = PixelLayout::kBgr24;

  // Returns false after a library error, leaving it in err. Holds no object
  // with a destructor, since longjmp may leave it.
  bool Compress(const TilePixels& tile, int quality, bool gray) {
    if (setjmp(err.jump)) return false;
    cinfo.image_width = static_cast<JDIMENSION>(tile.width);
    cinfo.image_height = static_cast<JDIMENSION>(tile.height);
    if (quality != this->quality || gray != this->gray || tile.layout != layout) {
      this->quality = -1;  // a library error below leaves them unknown
      // libjpeg-turbo reads both layouts in place, with the same colour
      // conversion as packed RGB: the bytes come out as for RGB input.
      if (tile.layout == PixelLayout::kBgr24) {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
      } else {
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_RGBX;
      }
      jpeg_set_defaults(&cinfo);
      jpeg_set_quality(&cinfo, quality, TRUE);
      if (gray) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
      this->quality = quality;
      this->gray = gray;
      layout = tile.layout;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes non-const rows but only reads them.
    const auto rows = const_cast<JSAMPARRAY>(tile.rows.data());
    while (cinfo.next_scanline < cinfo.image_height) {
      jpeg_write_scanlines(&cinfo, rows + cinfo.next_scanline,
                           cinfo.image_height - cinfo.next_scanline);
    }
    jpeg_finish_compress(&cinfo);
    return true;
  }
};

JpegEncoder::JpegEncoder() : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.cinfo.err = jpeg_std_error(&m.err.pub);
  m.err.pub.error_exit = JpegErrorExit;
  m.err.pub.output_message = OnMessage;
  jpeg_create_compress(&m.cinfo);
  m.dest.pub.init_destination = InitDestination;
  m.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  m.dest.pub.term_destination = TermDestination;
  m.dest.out = &m.out;
  m.cinfo.dest = &m.dest.pub;
}

JpegEncoder::~JpegEncoder() { jpeg_destroy_compress(&impl_->cinfo); }

std::span<const uint8_t> JpegEncoder::Encode(const TilePixels& tile, int quality, bool gray) {
  Impl& m = *impl_;
  if (!m.Compress(tile, quality, gray)) {
    jpeg_abort_compress(&m.cinfo);
    throw Error("JPEG error #" + std::to_string(m.err.code) + ": " + m.err.text);
  }
  const size_t written = m.out.size() - m.dest.pub.free_in_buffer;
  return {m.out.data(), written};
}

int32_t JpegEncoder::MaxSide() { return JPEG_MAX_DIMENSION; }

std::unique_ptr<TileCoder> MakeTileCoder(const TileCoderFactory& factory) {
  if (factory) return factory();
  return std::make_unique<JpegEncoder>();
}

}  // namespace bmp2pyr
