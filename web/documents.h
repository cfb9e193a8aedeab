#pragma once

// The documents web clients read about a pyramid, written once for pyrtool
// serve and every export: IIIF's info.json, TileJSON, levels.json, the
// PMTiles metadata, and the georeference they carry. None names a path of
// this machine.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "georef/georef_file.h"
#include "pyramid/pyramid_reader.h"
#include "web/tiles.h"

namespace bmp2pyr {

// The pyramid's georef.json; nothing when it has none, or one that cannot
// be read (pyrtool info warns of that): the documents then go without.
std::optional<PyramidGeoref> PublishedGeoref(const Pyramid& pyramid);

// The georeference as documents carry it: system, transform, bounds,
// without "from" (a path of this machine).
nlohmann::ordered_json PublicGeorefJson(const PyramidGeoref& kept);

// IIIF Image API 3.0 info.json of a level-0 service whose id is `id` (an
// absolute URL without a trailing '/').
std::string IiifInfoJson(const WebPyramid& web, const std::string& id);

// TileJSON 3.0 of the XYZ tiles at `tiles_url` (with {z}, {x}, {y}), named
// `name`. "bounds" are level 1's pixels, which the map page draws in; with
// `georef`, "georef" says where they lie.
std::string TileJson(const WebPyramid& web, const std::string& name, const std::string& tiles_url,
                     const PyramidGeoref* georef);

// The levels with their sizes, grids and verdicts (of the header and index
// checks), and with `georef` the system, the bounds and each level's
// transform. Problems name the level files by name only.
std::string LevelsJson(const Pyramid& pyramid, const PyramidGeoref* georef);

// The PMTiles archive's metadata: name, tile size, the image's size, the
// zoom of level 1, the level count, the generator and the georeference.
std::string PmtilesMetadata(const WebPyramid& web, const std::string& name,
                            const std::string& generator, const PyramidGeoref* georef);

}  // namespace bmp2pyr
