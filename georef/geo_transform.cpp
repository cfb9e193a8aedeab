#include "georef/geo_transform.h"

#include <charconv>
#include <cmath>

namespace bmp2pyr {

bool GeoTransform::Usable() const {
  for (double v : g) {
    if (!std::isfinite(v)) return false;
  }
  const double det = g[1] * g[5] - g[2] * g[4];
  return std::isfinite(det) && det != 0;
}

GeoTransform ScaledTransform(const GeoTransform& base, int64_t scale) {
  // The pyramid halves by whole pixels from the top-left corner and drops
  // the last column or row that would not fill a level pixel (level size is
  // image size / scale, truncated). So a level pixel is exactly `scale` base
  // pixels wide, and the level covers the base image from its corner to
  // (width / scale) * scale: up to scale - 1 base pixels short of the base
  // image's right and bottom edges. Stretching the level over the base
  // image's whole extent instead would shift its pixels by up to a whole
  // level pixel at the far edge.
  const double s = static_cast<double>(scale);
  GeoTransform t = base;
  t.g[1] *= s;
  t.g[2] *= s;
  t.g[4] *= s;
  t.g[5] *= s;
  return t;
}

GeoTransform RegionTransform(const GeoTransform& level, int64_t column, int64_t row) {
  GeoTransform t = level;
  const double c = static_cast<double>(column), r = static_cast<double>(row);
  t.g[0] = level.X(c, r);
  t.g[3] = level.Y(c, r);
  return t;
}

std::string CoordinateText(double v) {
  char text[64];
  const double magnitude = std::fabs(v);
  const auto format = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e16)
                          ? std::chars_format::fixed
                          : std::chars_format::general;
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v, format);
  return ec == std::errc() ? std::string(text, end) : std::to_string(v);
}

}  // namespace bmp2pyr
