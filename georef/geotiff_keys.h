#pragma once

#include <optional>
#include <string>

#include "georef/coordinate_system.h"
#include "georef/geo_transform.h"

typedef struct tiff TIFF;

namespace bmp2pyr {

// What the GeoTIFF tags of one TIFF image say.
struct GeoTiffReading {
  bool present = false;  // the image carries any GeoTIFF tag
  std::optional<GeoTransform> transform;
  std::optional<CoordinateSystem> system;  // none: the keys name no system
  // Why the tags that are there cannot be used (damaged keys, an unknown
  // code, ground control points only), or, with a transform, what of them
  // was left out (a user-defined system); empty when all was read.
  std::string problem;
};

// Reads the GeoTIFF tags of image `page` (0 the first) of the TIFF at `path`:
// the transform from ModelTransformationTag, or ModelTiepointTag with
// ModelPixelScaleTag (a PixelIsPoint raster's tiepoint names a pixel
// centre), and the system the GeoKey directory names by its EPSG code
// (through libgeotiff; a user-defined system is left out, see problem).
// Never throws: a file that cannot be read as TIFF reads as no tags.
GeoTiffReading ReadGeoTiffKeys(const std::string& path, int page);

// Makes libtiff know the GeoTIFF tags; needed before a TIFF that is to carry
// them is opened for writing. Cheap after the first call; any thread.
void RegisterGeoTiffTags();

// Writes `transform` (a tiepoint and pixel scale when it is north up, else
// the transformation matrix) and, when given, the system's keys (its EPSG
// code; only a name in the citation when it has none) into the current
// directory of `tiff`, which is open for writing and has had no strip
// written yet. False, with `problem` set, when libgeotiff refuses.
bool WriteGeoTiffKeys(TIFF* tiff, const GeoTransform& transform,
                      const std::optional<CoordinateSystem>& system, std::string& problem);

}  // namespace bmp2pyr
