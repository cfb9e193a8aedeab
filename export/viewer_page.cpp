#include "export/viewer_page.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "export/export_parts.h"
#include "platform/error.h"

namespace bmp2pyr {
namespace {

std::string ReadScript(const std::string& web_dir, const std::string& file) {
  const std::string path = web_dir + "/vendor/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Error(web_dir, "the viewer scripts are not installed (" + file +
                             " is missing): --with-viewer cannot write its page");
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` inside a <script> or <style> element: an end tag within it
// ("</script", "</style", any case) would end the element early, so the
// '/' is escaped, which JavaScript strings, regular expressions and
// comments read alike ("<\/").
std::string InElement(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 2)) {
    std::string next = text.substr(at + 2, 6);
    for (char& c : next) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (next.rfind("script", 0) != 0 && next.rfind("style", 0) != 0) continue;
    out.append(text, from, at + 1 - from);
    out += '\\';
    from = at + 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string Html(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// The body's data-drawn says when every tile in view has come, as on the
// pages of pyrtool serve (for scripts that look at the page).
constexpr char kOpenSeadragon[] = R"(
const viewer = OpenSeadragon({id: 'view', tileSources: SOURCE, showNavigationControl: false,
  visibilityRatio: 0.5, minZoomImageRatio: 0.5, maxZoomPixelRatio: 4,
  preserveImageSizeOnResize: true});
viewer.world.addHandler('add-item', (added) => added.item.addHandler('fully-loaded-change',
  (change) => { document.body.dataset.drawn = change.fullyLoaded ? 'yes' : 'no'; }));
viewer.addHandler('open-failed', (e) => { document.body.textContent = 'Cannot open ' + NAME + ': ' + e.message; });
)";

// The archive's metadata gives the picture's size and tile edge; level 1
// is drawn one to one at the archive's highest zoom. Tiles are read with
// range requests by the pmtiles reader; a tile counts as come once its
// image is decoded.
constexpr char kLeaflet[] = R"(
const archive = new pmtiles.PMTiles(SOURCE);
const fail = (e) => { document.body.textContent = 'Cannot open ' + NAME + ': ' + e; };
Promise.all([archive.getHeader(), archive.getMetadata()]).then(([header, meta]) => {
  const width = meta.image_width, height = meta.image_height, edge = meta.tile_size;
  const minZoom = header.minZoom, maxZoom = header.maxZoom;
  const map = L.map('view', {crs: L.CRS.Simple, minZoom: minZoom - 4, maxZoom: maxZoom + 2,
    zoomSnap: 0, attributionControl: false, fadeAnimation: false});
  const bounds = L.latLngBounds(map.unproject([0, height], maxZoom),
    map.unproject([width, 0], maxZoom));
  const Tiles = L.GridLayer.extend({
    createTile(coords, done) {
      const image = document.createElement('img');
      image.alt = '';
      archive.getZxy(coords.z, coords.x, coords.y).then((tile) => {
        if (!tile) { done(null, image); return; }
        image.onload = () => { URL.revokeObjectURL(image.src); done(null, image); };
        image.onerror = () => done(new Error('tile ' + coords.z + '/' + coords.x + '/' + coords.y), image);
        image.src = URL.createObjectURL(new Blob([tile.data], {type: 'image/jpeg'}));
      }, (e) => done(e, image));
      return image;
    }});
  new Tiles({tileSize: edge, bounds: bounds, noWrap: true, minNativeZoom: minZoom,
    maxNativeZoom: maxZoom, minZoom: minZoom - 4, maxZoom: maxZoom + 2})
    .on('loading', () => { document.body.dataset.drawn = 'no'; })
    .on('load', () => { document.body.dataset.drawn = 'yes'; }).addTo(map);
  map.fitBounds(bounds, {animate: false});
}, fail);
)";

}  // namespace

std::string ExportViewerPage(ExportFormat format, const std::string& title,
                             const std::string& target, const std::string& web_dir,
                             const uint8_t (&background)[3]) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", background[0], background[1],
                background[2]);
  std::string style =
      "html,body{margin:0;height:100%;font:15px sans-serif;color:#ddd;background:";
  style += colour;
  style += "}#view{position:absolute;inset:0;background:";
  style += colour;
  style += "}";
  std::string scripts;
  std::string code;
  if (format == ExportFormat::kPmtiles) {
    style += ReadScript(web_dir, "leaflet/leaflet.css");
    scripts = "<script>" + InElement(ReadScript(web_dir, "leaflet/leaflet-src.js")) +
              "</script>\n<script>" + InElement(ReadScript(web_dir, "pmtiles/pmtiles.js")) +
              "</script>\n";
    code = kLeaflet;
  } else {
    scripts = "<script>" + InElement(ReadScript(web_dir, "openseadragon/openseadragon.js")) +
              "</script>\n";
    code = kOpenSeadragon;
  }
  // The archive, .dzi or info.json lies beside the page.
  code = "const NAME = " + JsonString(target) +
         ";\nconst SOURCE = new URL(encodeURIComponent(NAME), location.href).href;" + code;
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<link rel=\"icon\" href=\"data:,\"><title>" +
         Html(title) + "</title><style>" + InElement(style) + "</style>\n" + scripts +
         "</head>\n<body><div id=\"view\"></div><script>" + InElement(code) +
         "</script></body></html>\n";
}

}  // namespace bmp2pyr
