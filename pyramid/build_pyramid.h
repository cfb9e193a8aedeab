#pragma once

#include <string>

#include "pyramid/conversion.h"
#include "pyramid/conversion_host.h"

namespace bmp2pyr {

// Converts request.sourcePath into a tile pyramid: one file "N.pyr" per
// level, level 1 at full resolution, each further level half the one before
// (made by request.resample), the first one-tile level the last; for an
// 8-bit source also "colorTable.txt". The source is read once.
//
// The source is checked before anything is written. All files are written
// under temporary names and put in place together only when every level is
// complete, so a failure (reported as Error) leaves the output folder as it
// was. After success, level files numbered above the new last level that
// start with "PYR03" are removed: they belong to an older, deeper pyramid.
// The host is called only from the calling thread, whatever the number of
// encoding threads.
ConversionResult BuildPyramid(const ConversionRequest& request, ConversionHost& host,
                              const ConversionOptions& options = {});

// Removes "<n>.pyr" files of `folder` with n > last_level whose first five
// bytes are "PYR03". Throws Error if one cannot be removed.
void RemoveStaleLevels(const std::string& folder, int last_level);

}  // namespace bmp2pyr
