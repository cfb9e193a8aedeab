#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "raster/raster_options.h"
#include "raster/row_source.h"

namespace bmp2pyr {

enum class RasterFormat { kUnknown, kBmp, kTiff, kPng, kJpeg };

// The format whose signature `head` (a file's first bytes; 8 are enough)
// starts with. Names never count: a renamed file is still what it holds.
RasterFormat SniffRasterFormat(std::span<const uint8_t> head);

// SniffRasterFormat of the file at `path`; kUnknown when it cannot be read
// (missing, a folder, a FIFO ...). Never throws.
RasterFormat RasterFormatOfFile(const std::string& path);

// Opens the raster at `path` by its content as a row source. Throws Error
// "<path>: <reason>" when it is no raster this tool reads, or cannot be.
std::unique_ptr<RowSource> OpenRaster(const std::string& path, const RasterOptions& options = {});

}  // namespace bmp2pyr
