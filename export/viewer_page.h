#pragma once

// The page `--with-viewer` writes beside an export: one HTML file that
// shows the export in a browser from any static file server, its viewer
// scripts written into it so that it loads nothing from elsewhere.

#include <string>

#include "export/export.h"
#include "pyramid/web_tiles.h"

namespace bmp2pyr {

// The page for an export of `format` whose archive, .dzi file or
// info.json is `target`, a file name beside the page. `web_dir` is the
// folder of the viewer scripts (the vendor/ folder within it); `background`
// the colour around the picture. Throws Error naming `web_dir` when a
// script is missing.
std::string ExportViewerPage(ExportFormat format, const std::string& title,
                             const std::string& target, const std::string& web_dir,
                             const uint8_t (&background)[3]);

}  // namespace bmp2pyr
