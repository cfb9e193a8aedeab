/*
 * Prints a georeference to standard output as labelled lines. Map coordinates go through
 * CoordinateText, while longitude and latitude are rounded to seven decimals. The bounds are
 * worked out here from the transform and the image size, so the caller must pass the size of the
 * image that the transform belongs to.
 */
#include "cli/georef_text.h"

#include <charconv>
#include <cstdio>

#include "platform/path.h"

namespace bmp2pyr::cli {
namespace {

// Map coordinates are shown exactly.
std::string Number(double v) { return CoordinateText(v); }

std::string SystemText(const Georeference& g) {
  if (!g.system) return "unknown (none named)";
  const CoordinateSystem& s = *g.system;
  return (s.epsg > 0 ? "EPSG:" + std::to_string(s.epsg) + " " : std::string("no EPSG code, ")) +
         s.name;
}

}  // namespace

void PrintGeorefText(const Georeference& g, int64_t width, int64_t height) {
  const auto& t = g.transform.g;
  std::printf("georeference     %s, %s\n", GeorefOriginName(g.origin), Printable(g.from).c_str());
  std::printf("system           %s\n", SystemText(g).c_str());
  std::printf("transform        x = %s + %s col + %s row\n", Number(t[0]).c_str(),
              Number(t[1]).c_str(), Number(t[2]).c_str());
  std::printf("                 y = %s + %s col + %s row  (pixel corners)\n", Number(t[3]).c_str(),
              Number(t[4]).c_str(), Number(t[5]).c_str());
  // The cross terms: with both 0, x depends on the column alone and y on the row alone.
  if (t[2] != 0 || t[4] != 0) std::printf("                 rotated or sheared\n");
  const MapBounds b = BoundsOf(g.transform, width, height);
  std::printf("bounds           %s %s %s %s\n", Number(b.minX).c_str(), Number(b.minY).c_str(),
              Number(b.maxX).c_str(), Number(b.maxY).c_str());
  // Without a result the line is left out, with no message in its place.
  if (const auto ll = LonLatBoundsOf(g, width, height)) {
    std::printf("lon/lat bounds   %.7f %.7f %.7f %.7f\n", ll->minX, ll->minY, ll->maxX, ll->maxY);
  }
}

}  // namespace bmp2pyr::cli
