#pragma once

#include <cstdint>
#include <string>

#include "platform/work_gang.h"
#include "raster/color_mode.h"
#include "raster/palette.h"
#include "raster/pixel_band.h"

namespace bmp2pyr {

// What a source is, known once it is open.
struct RasterInfo {
  std::string name;    // the path, for messages
  int32_t width = 0;   // > 0
  int32_t height = 0;  // > 0
  ColorMode colorMode = ColorMode::kRgb24;
  Palette palette;          // kPalette8 only
  int32_t paletteSize = 0;  // entries the file holds (kPalette8: 1..256 are read)

  // What was recognised, for `pyrtool probe` and messages:
  std::string format;   // "BMP", "TIFF", "BigTIFF", "PNG", "JPEG"
  std::string form;     // e.g. "4-bit palette, RLE4, bottom-up"
  std::string reading;  // how the rows are read, e.g. "one read a band, from the end"
  // Rows cost a decode (decompression, unpacking), not just a read: worth a
  // thread of their own, ahead of the encoders.
  bool rowsAreDecoded = false;
  // Its decoding splits into pieces that other threads can take on while
  // one reads (ShareDecoding): no thread of its own is needed ahead.
  bool decodeSplits = false;
  int bytesPerPixel() const { return colorMode == ColorMode::kPalette8 ? 1 : 3; }
};

// A raster image opened for one pass: its rows are delivered strictly top to
// bottom, in bands, each row once, so sources that can only be read forward
// (compressed streams, pipes) work as well as random-access files.
class RowSource {
 public:
  virtual ~RowSource() = default;

  virtual const RasterInfo& info() const = 0;

  // Reads the next `count` rows (at least 1, no more than are left) into
  // `band`, which it reshapes: `width` pixels of bytesPerPixel() bytes, in
  // whatever row order and stride suit the source. Calls may come from
  // different threads, never two at once. Throws Error (naming the source)
  // when the rows cannot be read.
  virtual void ReadRows(int32_t count, PixelBand& band) = 0;

  // Lets ReadRows hand pieces of its decoding to the threads waiting in
  // `gang`'s HelpUntil (seat 0 is the reader's own); null stops it. The
  // rows delivered are the same either way. `gang` must outlive its use:
  // call again with null before it goes. Not while ReadRows runs. Sources
  // whose info() says decodeSplits use it; the others ignore it.
  virtual void ShareDecoding(WorkGang* /*gang*/) {}
};

}  // namespace bmp2pyr
