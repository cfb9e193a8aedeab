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
// Uncompressed bands are read straight into the band's memory with one read
// each (1-, 2-, 4- and 16-bit rows through a buffer of the band's stored
// size, unpacked into it); a bottom-up file is read from its end towards its
// start, and the kernel is asked to fetch the next band while this one is
// encoded. RLE bitmaps are decoded (see BmpRleRows). 1- to 8-bit images and
// RLE deliver palette indices (kPalette8), 16- to 32-bit ones blue, green,
// red, with alpha composited onto options.background, which also fills what
// an RLE bitmap never writes.
std::unique_ptr<RowSource> OpenBmp(const std::string& path, const RasterOptions& options = {});

}  // namespace bmp2pyr
