#pragma once

#include <memory>
#include <string>

#include "raster/raster_options.h"
#include "raster/row_source.h"

namespace bmp2pyr {

// Opens the BMP file at `path` as a row source: the header is read and
// checked and the palette read in this one step, before any pixel, so a file
// that cannot be converted fails here. Throws Error "<path>: <reason>".
//
// Bands are read straight into the band's memory with one read each; a
// bottom-up file is read from its end towards its start, and the kernel is
// asked to fetch the next band while this one is encoded.
std::unique_ptr<RowSource> OpenBmp(const std::string& path, const RasterOptions& options = {});

}  // namespace bmp2pyr
