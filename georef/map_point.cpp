/*
 * Formats a pixel's map position and a coordinate system's name as text for display.
 */
#include "georef/map_point.h"

#include <cstdio>

namespace bmp2pyr {

std::string MapPointText(const Georeference& georef, const LonLatTransformer* to_lonlat,
                         int64_t column, int64_t row) {
  // The transform maps pixel corners, so the centre lies half a pixel further: with origin 500000
  // and pixel size 10, column 1 gives 1.5 * 10 + 500000 = 500015.
  const double c = static_cast<double>(column) + 0.5, r = static_cast<double>(row) + 0.5;
  const double x = georef.transform.X(c, r), y = georef.transform.Y(c, r);
  const bool degrees = georef.system && georef.system->geographic;
  char text[160];
  int n = std::snprintf(text, sizeof text, degrees ? "x %.6f y %.6f" : "x %.2f y %.2f", x, y);
  double lon = 0, lat = 0;
  // Coordinates of a geographic system are already degrees, so they are not repeated.
  if (!degrees && to_lonlat && n > 0 && to_lonlat->Apply(x, y, lon, lat)) {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "  lon %.6f lat %.6f", lon, lat);
  }
  return text;
}

std::string SystemTitle(const Georeference& georef) {
  if (!georef.system) return "unnamed system";
  const CoordinateSystem& s = *georef.system;
  return s.epsg > 0 ? "EPSG:" + std::to_string(s.epsg) + " " + s.name : s.name;
}

}  // namespace bmp2pyr
