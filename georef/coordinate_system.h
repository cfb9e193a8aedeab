#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bmp2pyr {

// The coordinate system map coordinates are in, as PROJ knows it. Only
// names and definitions: nothing here moves a pixel.
struct CoordinateSystem {
  int epsg = 0;          // 0 when it has no EPSG code
  std::string name;      // "WGS 84 / UTM zone 33N"
  std::string wkt;       // WKT2 (2019)
  bool geographic = false;  // longitude and latitude rather than projected

  bool operator==(const CoordinateSystem&) const = default;
};

// The system EPSG calls `code`; nothing, with `problem` set, when PROJ's
// database does not know it as a coordinate system.
std::optional<CoordinateSystem> SystemFromEpsg(int code, std::string& problem);

// The system `definition` (WKT of any version, a PROJ string, "EPSG:n")
// describes; its EPSG code when it names one or PROJ finds exactly one
// that matches it fully. Nothing, with `problem` set, when it is no
// coordinate system.
std::optional<CoordinateSystem> SystemFromDefinition(std::string_view definition,
                                                     std::string& problem);

// Longitude and latitude in degrees (WGS 84, EPSG:4326) of the point (x, y)
// of `system`; false when PROJ cannot transform between them or the point
// lies outside what the system maps.
bool ToLonLat(const CoordinateSystem& system, double x, double y, double& lon, double& lat);

}  // namespace bmp2pyr
