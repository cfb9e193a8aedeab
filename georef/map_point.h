#pragma once

#include <string>

#include "georef/coordinate_system.h"
#include "georef/georeference.h"

namespace bmp2pyr {

// The map coordinates of the centre of full-resolution pixel (column, row),
// as a viewer's status bar shows them: "x 500015 y 4599985" in the source's
// system (to a hundredth of its unit, a millionth for degrees), then
// "lon 15.000176 lat 41.551532" when `to_lonlat` can transform the point
// (null: not asked).
std::string MapPointText(const Georeference& georef, const LonLatTransformer* to_lonlat,
                         int64_t column, int64_t row);

// The system's name as the viewer's level table heads it: "EPSG:32633 WGS
// 84 / UTM zone 33N", "unnamed system" when none is known.
std::string SystemTitle(const Georeference& georef);

}  // namespace bmp2pyr
