#include "raster/tiff_source.h"

#include "platform/error.h"

namespace bmp2pyr {

std::unique_ptr<RowSource> OpenTiff(const std::string& path, const RasterOptions&) {
  throw Error(path + ": TIFF sources are not read yet");
}

}  // namespace bmp2pyr
