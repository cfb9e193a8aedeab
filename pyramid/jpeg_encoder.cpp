#include "pyramid/jpeg_encoder.h"

#include <cstring>
#include <optional>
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

// A baseline stream as the library lays it out, cut where its tables go:
// SOI and APP0, the DQT segments, the frame header (SOF), the DHT segments,
// then SOS and the scan. Every tile of one quality repeats the same tables;
// writing them from a copy instead of through the library's byte-at-a-time
// emitters saves a few per cent of a conversion, with the same bytes.
struct TableLayout {
  size_t prefix = 0;  // SOI and APP0: where the DQT segments start
  std::vector<uint8_t> dqt, dht;
};

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool IsFrameHeader(uint8_t marker) { return marker == 0xC0 || marker == 0xC1; }

// The layout of `jpeg` (a whole stream the library wrote with its tables),
// or nothing when it is not the one above.
std::optional<TableLayout> LearnTables(std::span<const uint8_t> jpeg) {
  TableLayout layout;
  enum { kPrefix, kDqt, kDht } part = kPrefix;
  size_t at = 2;  // past SOI
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t end = at + 2 + BigEndian16(&jpeg[at + 2]);
    if (end > jpeg.size()) return std::nullopt;
    const auto segment = jpeg.subspan(at, end - at);
    if (marker == 0xDA) return part == kDht ? std::optional(layout) : std::nullopt;
    if (marker == 0xDB && part != kDht) {
      if (part == kPrefix) layout.prefix = at;
      part = kDqt;
      layout.dqt.insert(layout.dqt.end(), segment.begin(), segment.end());
    } else if (IsFrameHeader(marker) && part == kDqt) {
      part = kDht;
    } else if (marker == 0xC4 && part == kDht) {
      layout.dht.insert(layout.dht.end(), segment.begin(), segment.end());
    } else if (part != kPrefix) {
      return std::nullopt;  // anything else between the tables
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace

struct JpegEncoder::Impl {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err;
  VectorDestination dest{};
  std::vector<uint8_t> out;
  size_t written = 0;
  // The parameters the compressor holds from the last tile. They survive
  // jpeg_finish_compress, so a tile with the same quality and grey switch
  // reuses them unchanged.
  int quality = -1;
  bool gray = false;
  PixelLayout layout = PixelLayout::kBgr24;
  // The tables of those parameters, once a tile written with them showed
  // them; the library then marks them sent and leaves them to us.
  std::optional<TableLayout> tables;
  bool tables_unusable = false;  // the library's layout was not the expected one

  // Returns false after a library error, leaving it in err. Holds no object
  // with a destructor, since longjmp may leave it.
  bool Compress(const TilePixels& tile, int quality, bool gray) {
    if (setjmp(err.jump)) return false;
    cinfo.image_width = static_cast<JDIMENSION>(tile.width);
    cinfo.image_height = static_cast<JDIMENSION>(tile.height);
    if (quality != this->quality || gray != this->gray || tile.layout != layout) {
      this->quality = -1;  // a library error below leaves them unknown
      tables.reset();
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
    // Tables written by the library mark themselves sent: from the second
    // tile on, start_compress(FALSE) leaves them out and we put them in.
    const bool own_tables = tables.has_value() && !tables_unusable;
    jpeg_start_compress(&cinfo, own_tables ? FALSE : TRUE);
    if (own_tables) {
      if (static_cast<size_t>(dest.pub.next_output_byte - out.data()) != tables->prefix ||
          dest.pub.free_in_buffer <= tables->dqt.size()) {
        tables_unusable = true;
        jpeg_abort_compress(&cinfo);
        return true;  // written stays 0: the caller encodes again
      }
      std::memcpy(dest.pub.next_output_byte, tables->dqt.data(), tables->dqt.size());
      dest.pub.next_output_byte += tables->dqt.size();
      dest.pub.free_in_buffer -= tables->dqt.size();
    }
    // libjpeg takes non-const rows but only reads them.
    const auto rows = const_cast<JSAMPARRAY>(tile.rows.data());
    while (cinfo.next_scanline < cinfo.image_height) {
      jpeg_write_scanlines(&cinfo, rows + cinfo.next_scanline,
                           cinfo.image_height - cinfo.next_scanline);
    }
    jpeg_finish_compress(&cinfo);
    written = out.size() - dest.pub.free_in_buffer;
    if (!own_tables) {
      if (!tables_unusable) {
        tables = LearnTables({out.data(), written});
        if (!tables) tables_unusable = true;
      }
      return true;
    }
    // The DHT segments go between the frame header and SOS.
    const size_t frame = tables->prefix + tables->dqt.size();
    const size_t scan = frame + 4 <= written ? frame + 2 + BigEndian16(&out[frame + 2]) : written;
    if (scan + 2 > written || out[frame] != 0xFF || !IsFrameHeader(out[frame + 1]) ||
        out[scan] != 0xFF || out[scan + 1] != 0xDA) {
      tables_unusable = true;
      written = 0;
      return true;
    }
    if (out.size() < written + tables->dht.size()) out.resize(written + tables->dht.size());
    std::memmove(&out[scan + tables->dht.size()], &out[scan], written - scan);
    std::memcpy(&out[scan], tables->dht.data(), tables->dht.size());
    written += tables->dht.size();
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
  m.written = 0;
  bool ok = m.Compress(tile, quality, gray);
  if (ok && m.written == 0 && m.tables_unusable) {
    // The library laid the stream out otherwise: it writes the tables
    // itself from now on.
    m.quality = -1;
    ok = m.Compress(tile, quality, gray);
  }
  if (!ok) {
    jpeg_abort_compress(&m.cinfo);
    throw Error("JPEG error #" + std::to_string(m.err.code) + ": " + m.err.text);
  }
  return {m.out.data(), m.written};
}

int32_t JpegEncoder::MaxSide() { return JPEG_MAX_DIMENSION; }

std::unique_ptr<TileCoder> MakeTileCoder(const TileCoderFactory& factory) {
  if (factory) return factory();
  return std::make_unique<JpegEncoder>();
}

}  // namespace bmp2pyr
