#include "raster/png_source.h"

#include "platform/error.h"

namespace bmp2pyr {

std::unique_ptr<RowSource> OpenPng(const std::string& path, const RasterOptions&) {
  throw Error(path + ": PNG sources are not read yet");
}

}  // namespace bmp2pyr
