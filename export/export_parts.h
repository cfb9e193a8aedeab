#pragma once

// What the three writers of export.cpp share; not for other callers.

#include <string>
#include <string_view>

#include "export/export.h"
#include "pyramid/pyramid_reader.h"
#include "web/tile_look.h"
#include "web/tiles.h"

namespace bmp2pyr {

struct ExportJob {
  const ExportRequest& request;
  const Pyramid& pyramid;
  const WebPyramid& web;
  WebLook look;
  std::string name;  // checked
};

ExportResult WritePmtiles(const ExportJob& job);
ExportResult WriteDzi(const ExportJob& job);
ExportResult WriteIiif(const ExportJob& job);

// The page of --with-viewer for an export whose archive, .dzi or info.json
// is `target`, a file beside the page; empty when the request asks for
// none. Throws Error when the viewer scripts are missing.
std::string ViewerPageOf(const ExportJob& job, const std::string& target);

}  // namespace bmp2pyr
