#pragma once

// What the three writers of export.cpp share; not for other callers.

#include <string>
#include <string_view>

#include "export/export.h"
#include "pyramid/pyramid_reader.h"
#include "pyramid/web_tile_render.h"
#include "pyramid/web_tiles.h"

namespace bmp2pyr {

struct ExportJob {
  const ExportRequest& request;
  const Pyramid& pyramid;
  const WebPyramid& web;
  TileLook look;
  std::string name;  // checked
};

ExportResult WritePmtiles(const ExportJob& job);
ExportResult WriteDzi(const ExportJob& job);
ExportResult WriteIiif(const ExportJob& job);

// The page of --with-viewer for an export whose archive, .dzi or info.json
// is `target`; empty when the request asks for none.
std::string ViewerPageOf(const ExportJob& job, const std::string& target);

// `text` as a JSON string, quotes included; '<' escaped too, so that it may
// stand inside an HTML <script> element.
std::string JsonString(std::string_view text);

}  // namespace bmp2pyr
