#pragma once

#include <optional>
#include <string>
#include <vector>

#include "georef/coordinate_system.h"
#include "georef/geo_transform.h"

namespace bmp2pyr {

// Where a georeference was found.
enum class GeorefOrigin { kGeoTiffKeys, kWorldFile };

// "GeoTIFF keys" or "world file".
const char* GeorefOriginName(GeorefOrigin origin);

// How a full-resolution image lies on the map: its pixel corners' transform,
// in a coordinate system when one is known.
struct Georeference {
  GeoTransform transform;                  // of the image's pixel corners
  std::optional<CoordinateSystem> system;  // none: coordinates in an unnamed system
  GeorefOrigin origin = GeorefOrigin::kGeoTiffKeys;
  std::string from;  // the file it was read from: the image, or its world file

  bool operator==(const Georeference&) const = default;
};

// What was found beside and inside one source image.
struct GeorefReading {
  std::optional<Georeference> georef;
  // Things the user should hear of: damaged GeoTIFF keys, a world file that
  // is no world file, one that the GeoTIFF keys win over.
  std::vector<std::string> warnings;
};

// The georeference of the image at `path` (image `page` of a TIFF, 0 the
// first): the GeoTIFF tags of a TIFF, else the first world file of
// WorldFileCandidates that exists, with the system of a ".prj" beside the
// image when there is one. Damaged keys or a damaged world file give a
// warning and count as absent. Never throws; reads no pixel.
GeorefReading ReadGeoreference(const std::string& path, int page);

// The four corners of a width x height image on the map, as min x, min y,
// max x, max y: a rotated image's bounding box.
struct MapBounds {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};
MapBounds BoundsOf(const GeoTransform& transform, int64_t width, int64_t height);

// The same bounds in longitude and latitude (WGS 84): the box around the
// four corners, each transformed; nothing when `system` is unknown or
// PROJ cannot transform one of them.
std::optional<MapBounds> LonLatBoundsOf(const Georeference& georef, int64_t width, int64_t height);

}  // namespace bmp2pyr
