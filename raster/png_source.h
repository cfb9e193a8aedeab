#pragma once

#include <memory>
#include <string>

#include "raster/raster_options.h"
#include "raster/row_source.h"

namespace bmp2pyr {

// Opens the PNG file at `path` as a row source. Throws Error
// "<path>: <reason>" for a file that cannot be converted.
std::unique_ptr<RowSource> OpenPng(const std::string& path, const RasterOptions& options = {});

}  // namespace bmp2pyr
