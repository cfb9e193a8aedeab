#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "georef/georeference.h"

namespace bmp2pyr {

// A georeference of an image of width x height pixels as the JSON the
// commands and the server show: origin, from, system (epsg, name,
// geographic, wkt; null when unknown), transform (GeoTransform's order),
// bounds in the system's coordinates (min x, min y, max x, max y) and
// lonLatBounds (west, south, east, north; null when PROJ cannot tell).
nlohmann::ordered_json GeorefJson(const Georeference& georef, int64_t width, int64_t height);

// The system alone as that JSON gives it: epsg, name, geographic, wkt, or
// null when unknown.
nlohmann::ordered_json SystemJson(const std::optional<CoordinateSystem>& system);

}  // namespace bmp2pyr
