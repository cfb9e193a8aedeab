#pragma once

#include <cstdint>
#include <string>

#include "georef/georef_file.h"
#include "pyramid/pyramid_reader.h"
#include "pyramid/web_tiles.h"

namespace bmp2pyr {

class ServedPyramids;

// The documents and pages the server makes. Ids go into URLs
// percent-encoded and into HTML escaped, so a folder's name cannot break
// out of either.

// IIIF Image API 3.0 info.json of a level-0 service at `service_url`.
std::string IiifInfoJson(const WebPyramid& web, const std::string& service_url);
// TileJSON 3.0 for the XYZ tiles of pyramid `id` under `base` ("http://host").
// With the pyramid's `georef`, "georef" says its system and bounds (and
// "bounds" stays level 1's pixels, which the map page draws in).
std::string TileJson(const WebPyramid& web, const std::string& id, const std::string& base,
                     const PyramidGeoref* georef = nullptr);
// The levels with their sizes, grids and verdicts (of the header and index
// checks), and with `georef` the system, the bounds and each level's
// transform. Problems are said about the level files by name only, never by
// the path of the machine, which the georeference's "from" would tell too.
std::string LevelsJson(const Pyramid& pyramid, const PyramidGeoref* georef = nullptr);

// "/" : every pyramid with its last level as a thumbnail and its links.
std::string CataloguePage(ServedPyramids& pyramids);
// "/view/{id}" : OpenSeadragon on the IIIF info; "/map/{id}" : Leaflet with
// L.CRS.Simple on the XYZ tiles, on `background` (R, G, B), the colour edge
// tiles are padded with. Without the viewers' files (`have_scripts` false)
// the page says they are missing.
std::string ViewerPage(const std::string& id, bool have_scripts);
std::string MapPage(const std::string& id, const WebPyramid& web, const uint8_t (&background)[3],
                    bool have_scripts);

// `text` with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string UrlPart(const std::string& text);

}  // namespace bmp2pyr
