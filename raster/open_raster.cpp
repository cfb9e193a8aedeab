/*
 * Chooses a decoder by a file's first bytes. Both path functions read up to 8 of them and pass
 * them to SniffRasterFormat. OpenRaster then hands the path, not its open file, to the matching
 * opener, while RasterFormatOfFile only reports the format and turns an Error into kUnknown.
 */
#include "raster/open_raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "raster/bmp_source.h"
#include "raster/jpeg_source.h"
#include "raster/png_source.h"
#include "raster/tiff_source.h"

namespace bmp2pyr {
namespace {

// The length is passed in because the TIFF signatures hold a zero byte, where strlen would stop.
// The size test comes first, so a short head is never compared past its end.
bool StartsWith(std::span<const uint8_t> head, const char* magic, size_t length) {
  return head.size() >= length && std::memcmp(head.data(), magic, length) == 0;
}

}  // namespace

RasterFormat SniffRasterFormat(std::span<const uint8_t> head) {
  if (StartsWith(head, "BM", 2)) return RasterFormat::kBmp;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4) ||
      StartsWith(head, "II+\0", 4) || StartsWith(head, "MM\0+", 4)) {
    return RasterFormat::kTiff;
  }
  if (StartsWith(head, "\x89PNG\r\n\x1a\n", 8)) return RasterFormat::kPng;
  if (StartsWith(head, "\xFF\xD8\xFF", 3)) return RasterFormat::kJpeg;
  return RasterFormat::kUnknown;
}

RasterFormat RasterFormatOfFile(const std::string& path) {
  try {
    const ReadableFile file = ReadableFile::Open(path);
    // A 3-byte file gets a 3-byte head, which can still match BMP or JPEG.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(8, file.Size())));
    file.ReadExactAt(0, head);
    return SniffRasterFormat(head);
  } catch (const Error&) {
    return RasterFormat::kUnknown;
  }
}

std::unique_ptr<RowSource> OpenRaster(const std::string& path, const RasterOptions& options) {
  std::vector<uint8_t> head;
  {
    // The inner scope ends this file object before an opener takes the path.
    const ReadableFile file = ReadableFile::Open(path);
    head.resize(static_cast<size_t>(std::min<uint64_t>(8, file.Size())));
    file.ReadExactAt(0, head);
  }
  switch (SniffRasterFormat(head)) {
    case RasterFormat::kBmp:
      return OpenBmp(path, options);
    case RasterFormat::kTiff:
      return OpenTiff(path, options);
    case RasterFormat::kPng:
      return OpenPng(path, options);
    case RasterFormat::kJpeg:
      return OpenJpeg(path, options);
    case RasterFormat::kUnknown:
      break;
  }
  throw Error(path, "not an image this tool reads (BMP, TIFF, PNG or JPEG)");
}

}  // namespace bmp2pyr
