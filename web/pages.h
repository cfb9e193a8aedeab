#pragma once

// The HTML pages that show a pyramid in a browser, written once for
// pyrtool serve and for the exports' --with-viewer: OpenSeadragon on IIIF
// or Deep Zoom, Leaflet (L.CRS.Simple, level 1 one to one at the highest
// zoom) on XYZ tiles or on a PMTiles archive. The server links the viewer
// scripts from its /web/; an export writes them into the page, so that it
// loads nothing from elsewhere.

#include <cstdint>
#include <string>
#include <vector>

#include "web/tiles.h"

namespace bmp2pyr {

enum class PageViewer {
  kIiif,     // OpenSeadragon; `source` is info.json
  kDzi,      // OpenSeadragon; `source` is NAME.dzi
  kXyz,      // Leaflet; `source` is the tile URL with {z}, {x}, {y}
  kPmtiles,  // Leaflet and the pmtiles reader; `source` is the archive
};

struct ViewerPageRequest {
  PageViewer viewer = PageViewer::kIiif;
  std::string title;
  // Where the page finds the picture, relative to the page (or absolute).
  std::string source;
  // kXyz: the picture's size and zooms.
  const WebPyramid* web = nullptr;
  // The colour around the picture in Leaflet, that of the tiles' padding,
  // so the padding does not show.
  uint8_t background[3] = {255, 255, 255};
  // Scripts linked from "/web/{name}" (the server's), or, with a web
  // folder, written into the page.
  bool inlineScripts = false;
  std::string webDir;
};

// The page. Linked scripts that the server does not have (`have_scripts`
// false) give a page saying so; scripts to be written in that are missing
// throw Error naming the web folder.
std::string ViewerPage(const ViewerPageRequest& request, bool have_scripts = true);

// The vendor files (web/vendor_files.h names) the page of `viewer` uses.
std::vector<std::string> ViewerPageFiles(PageViewer viewer);

// The server's "/": every pyramid with its last level as a thumbnail (from
// IIIF) and its links; a pyramid without `web` is said to be unavailable.
struct CatalogueEntry {
  std::string id;
  const WebPyramid* web = nullptr;
};
std::string CataloguePage(const std::vector<CatalogueEntry>& entries);

}  // namespace bmp2pyr
