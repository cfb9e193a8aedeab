#pragma once

#include <cstdint>
#include <string>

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
std::string TileJson(const WebPyramid& web, const std::string& id, const std::string& base);
// The levels with their sizes, grids and verdicts (of the header and index
// checks). Problems are said about the level files by name only, never by
// the path of the machine.
std::string LevelsJson(const Pyramid& pyramid);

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
