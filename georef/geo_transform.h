#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace bmp2pyr {

// An affine map from pixel corners to map coordinates:
//   x = g[0] + g[1] * column + g[2] * row
//   y = g[3] + g[4] * column + g[5] * row
// where (column, row) = (0, 0) is the top-left corner of the top-left pixel
// and (width, height) the bottom-right corner of the image. The order is the
// one GIS tools call a geotransform. g[2] and g[4] are 0 unless the map is
// rotated or sheared; nothing here ever makes them 0.
struct GeoTransform {
  std::array<double, 6> g{0, 1, 0, 0, 0, 1};

  double X(double column, double row) const { return g[0] + g[1] * column + g[2] * row; }
  double Y(double column, double row) const { return g[3] + g[4] * column + g[5] * row; }

  // True when every coefficient is finite and the map is invertible (no two
  // pixels land on one point).
  bool Usable() const;

  bool operator==(const GeoTransform&) const = default;
};

// The transform of a pyramid level whose pixels span `scale` pixels of the
// level `base` describes (level N of a pyramid: scale 2^(N-1)). Level
// pixel (c, r) covers base pixels [c * scale, (c + 1) * scale), likewise for
// rows, so the origin stays and the pixel size grows by `scale`.
GeoTransform ScaledTransform(const GeoTransform& base, int64_t scale);

// The transform of the rectangle of `level` whose top-left pixel is
// (column, row): the same pixel size, the origin moved there.
GeoTransform RegionTransform(const GeoTransform& level, int64_t column, int64_t row);

// The shortest decimal text that reads back to exactly `v`, without an
// exponent for map-sized values ("500000", "0.0009765625").
std::string CoordinateText(double v);

}  // namespace bmp2pyr
