#pragma once

// A pyramid exported for static hosting, where no server runs: one PMTiles
// archive, a Deep Zoom folder or an IIIF level-0 folder. Stored JPEG tiles
// go out as they are stored; what the stored tiling does not give is
// derived (web/tile_render.h). Tile by tile: memory does not grow
// with the pyramid (the PMTiles index, 24 bytes a tile, aside). The output
// appears whole or not at all.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "web/tile_look.h"

namespace bmp2pyr {

enum class ExportFormat { kPmtiles, kDzi, kIiif };

struct ExportRequest {
  std::string pyramid;  // the pyramid's folder
  ExportFormat format = ExportFormat::kPmtiles;
  // PMTiles: the archive's path. Deep Zoom, IIIF: the folder to write,
  // which must be new, empty or an earlier export (it is replaced whole).
  std::string out;
  // Deep Zoom: NAME.dzi and NAME_files/; PMTiles: the metadata's name.
  // A file name, not a path. Empty: the pyramid folder's name.
  std::string name;
  std::string baseUrl;      // IIIF: the absolute URL `out` is served at; required
  bool withViewer = false;  // an index.html beside the output that shows it
  std::string webDir;       // with it: the folder of the viewer scripts (web/vendor_files.h)
  // Derived tiles' quality (default: the stored ones'), background, and how
  // the levels below our last are halved.
  WebLookRequest look;
  std::string generator = "pyrtool";
  // Called after each tile written, with the count and the total.
  std::function<void(int64_t done, int64_t total)> progress;
};

struct ExportResult {
  std::string out;           // what was written: the archive, or the folder
  int64_t tiles = 0;         // tiles (or tile files) written
  int64_t derivedTiles = 0;  // of them, made from decoded pixels
  int64_t uniqueTiles = 0;   // PMTiles: tile contents stored, each once
  int quality = 0;           // of the derived tiles: the lowest and the highest
  int qualityHigh = 0;       // (levels made at different qualities differ)
};

// Throws Error naming the pyramid or the output when the request cannot be
// carried out (a bad --name, IIIF without a base URL, no usable level 1, a
// damaged tile, a write that fails); the output is then as it was.
ExportResult Export(const ExportRequest& request);

// True for a name that may be a file name of an export: not empty, not "."
// or "..", no '/', no control character, not starting with '.' or '-', at
// most 200 bytes.
bool IsExportName(const std::string& name);

}  // namespace bmp2pyr
