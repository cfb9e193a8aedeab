#include "raster/jpeg_source.h"

#include "platform/error.h"

namespace bmp2pyr {

std::unique_ptr<RowSource> OpenJpeg(const std::string& path, const RasterOptions&) {
  throw Error(path + ": JPEG sources are not read yet");
}

}  // namespace bmp2pyr
