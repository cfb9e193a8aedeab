#pragma once

#include <string>

#include "pyramid/level_grid.h"
#include "raster/row_source.h"

namespace bmp2pyr {

// Refuses, before anything is allocated, an image whose tile rows could not
// be held: a header that asks for bands of many gigabytes (a very wide
// image, one tile of a huge image, or a compressed file claiming far more
// pixels than it codes) ends here with a message, not in the out-of-memory
// killer. A pass holds at most two bands of level 1 (`first`), up to three
// more in the read-ahead, and smaller ones of the levels below; the bound
// counts jobs + 6 such bands, which is generous past two jobs. Throws Error "<source>: its tile rows of W x H pixels need
// about N GiB at once, which cannot be had".
void RefuseBandsBeyondMemory(const std::string& source, const RasterInfo& info,
                             const LevelGrid& first, int jobs);

}  // namespace bmp2pyr
