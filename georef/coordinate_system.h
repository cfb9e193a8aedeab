#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bmp2pyr {

// The coordinate system map coordinates are in, as PROJ knows it. Only
// names and definitions: nothing here moves a pixel.
struct CoordinateSystem {
  int epsg = 0;             // 0 when it has no EPSG code
  std::string name;         // "WGS 84 / UTM zone 33N"
  std::string wkt;          // WKT2 (2019)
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

// Longitude and latitude in degrees (WGS 84, EPSG:4326) of points of one
// system, for callers that ask for many (a viewer's cursor): PROJ's
// transformation is set up once. One thread at a time.
class LonLatTransformer {
 public:
  explicit LonLatTransformer(const CoordinateSystem& system);
  ~LonLatTransformer();
  LonLatTransformer(const LonLatTransformer&) = delete;
  LonLatTransformer& operator=(const LonLatTransformer&) = delete;

  // False when PROJ cannot transform from the system at all.
  bool usable() const { return op_ != nullptr; }
  // False when not usable() or the point lies outside what the system maps.
  bool Apply(double x, double y, double& lon, double& lat) const;

 private:
  void* ctx_ = nullptr;  // PJ_CONTEXT, kept out of this header with proj.h
  void* op_ = nullptr;   // PJ, longitude first
};

// The same for one point.
bool ToLonLat(const CoordinateSystem& system, double x, double y, double& lon, double& lat);

}  // namespace bmp2pyr
