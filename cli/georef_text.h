#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "georef/georef_json.h"
#include "georef/georeference.h"

namespace bmp2pyr::cli {

// Prints the lines `probe` and `info` show for a georeference of an image of
// width x height pixels: where it came from, the system, the transform,
// the bounds (and in longitude and latitude when PROJ can tell).
void PrintGeorefText(const Georeference& georef, int64_t width, int64_t height);

}  // namespace bmp2pyr::cli
