/*
 * Builds complete HTML pages as strings: a viewer page for one pyramid and a catalogue that links
 * to many. ViewerPage puts the viewer's styles and scripts into the head, then writes a body
 * script made of a few constants (NAME, SOURCE, BACKGROUND) followed by the JavaScript template of
 * the chosen viewer. The templates use those constants, so the constants have to come first.
 * CataloguePage shares only the head and points its thumbnails and links at the server's own
 * paths.
 */
#include "web/pages.h"

#include <cstdio>
#include <utility>

#include "web/escape.h"
#include "web/vendor_files.h"

namespace bmp2pyr {
namespace {

// The templates draw into the element with id "view", which has no content to give it a height;
// the absolute position with inset 0 stretches it over the window. Without a size of its own the
// viewer would have nothing to draw in.
constexpr char kPageStyle[] =
    "html,body{margin:0;height:100%;font:15px sans-serif;background:#1e1e1e;color:#ddd}"
    "a{color:#8cf}#view{position:absolute;inset:0}";

// `title` is plain text and is escaped here, while `extra` goes in as it is and must already be
// valid markup for the head. It follows kPageStyle, so its rules win over equally specific ones
// there.
std::string PageHead(const std::string& title, const std::string& extra) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         // No icon: a browser would ask for /favicon.ico, which is none of ours.
         "<link rel=\"icon\" href=\"data:,\">"
         "<title>" +
         HtmlText(title) + "</title><style>" + kPageStyle + "</style>" + extra + "</head>\n";
}

// Replaces every "{name}" of `page` by its value.
std::string Fill(std::string page, const std::vector<std::pair<std::string, std::string>>& values) {
  // The search goes on behind the inserted value, so a value that holds its own key cannot loop
  // for ever. Names are filled one after another over the whole page, so a value holding the key
  // of a later name would itself be filled; the numbers passed by ViewerPage hold no braces. With
  // width 1000, "width = {width}" becomes "width = 1000".
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (size_t at = page.find(key); at != std::string::npos;
         at = page.find(key, at + value.size())) {
      page.replace(at, key.size(), value);
    }
  }
  return page;
}

// OpenSeadragon fits the picture to the window; a window that grows shows
// more around the picture at the same size, rather than a zoom whose tiles
// are still to come. The body's data-drawn says when every tile in view
// has come (for scripts that look at the page, the tests among them).
constexpr char kOpenSeadragon[] = R"(
const viewer = OpenSeadragon({id: 'view', tileSources: new URL(SOURCE, location.href).href,
  showNavigationControl: false, crossOriginPolicy: 'Anonymous', visibilityRatio: 0.5,
  minZoomImageRatio: 0.5, maxZoomPixelRatio: 4, preserveImageSizeOnResize: true});
viewer.world.addHandler('add-item', (added) => added.item.addHandler('fully-loaded-change',
  (change) => { document.body.dataset.drawn = change.fullyLoaded ? 'yes' : 'no'; }));
viewer.addHandler('open-failed', (e) => { document.body.textContent = 'Cannot open ' + NAME + ': ' + e.message; });
)";

// Level 1 is drawn one to one at the highest zoom. The bounds keep Leaflet
// from asking for tiles beyond the picture; the map's background is the
// colour edge tiles are padded with, so the padding does not show.
constexpr char kLeafletXyz[] = R"(
const width = {width}, height = {height}, edge = {edge}, minZoom = {minzoom}, maxZoom = {maxzoom};
const map = L.map('view', {crs: L.CRS.Simple, minZoom: minZoom - 4, maxZoom: maxZoom + 2,
  zoomSnap: 0, attributionControl: false, fadeAnimation: false});
map.getContainer().style.background = BACKGROUND;
const bounds = L.latLngBounds(map.unproject([0, height], maxZoom),
  map.unproject([width, 0], maxZoom));
L.tileLayer(SOURCE, {tileSize: edge, bounds: bounds, noWrap: true,
  minNativeZoom: minZoom, maxNativeZoom: maxZoom, minZoom: minZoom - 4,
  maxZoom: maxZoom + 2}).on('loading', () => { document.body.dataset.drawn = 'no'; })
  .on('load', () => { document.body.dataset.drawn = 'yes'; }).addTo(map);
map.fitBounds(bounds, {animate: false});
)";

// The archive's metadata gives the picture's size and tile edge. Tiles are
// read with range requests by the pmtiles reader; a tile counts as come
// once its image is decoded.
constexpr char kLeafletPmtiles[] = R"(
const archive = new pmtiles.PMTiles(new URL(SOURCE, location.href).href);
const fail = (e) => { document.body.textContent = 'Cannot open ' + NAME + ': ' + e; };
Promise.all([archive.getHeader(), archive.getMetadata()]).then(([header, meta]) => {
  const width = meta.image_width, height = meta.image_height, edge = meta.tile_size;
  const minZoom = header.minZoom, maxZoom = header.maxZoom;
  const map = L.map('view', {crs: L.CRS.Simple, minZoom: minZoom - 4, maxZoom: maxZoom + 2,
    zoomSnap: 0, attributionControl: false, fadeAnimation: false});
  map.getContainer().style.background = BACKGROUND;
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

// Gives "#ffffff" for {255, 255, 255}: the '#', six digits and the closing NUL fill the eight
// bytes exactly. The result holds only '#' and hex digits, so ViewerPage may put it between quotes
// unescaped.
std::string Colour(const uint8_t (&rgb)[3]) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return colour;
}

}  // namespace

// ViewerPage writes the files into the head in this order, so they are loaded before the body's
// script, which uses the globals they define (OpenSeadragon, L, pmtiles). A new viewer needs an
// entry here as well as a template in ViewerPage.
std::vector<std::string> ViewerPageFiles(PageViewer viewer) {
  switch (viewer) {
    case PageViewer::kIiif:
    case PageViewer::kDzi:
      return {"openseadragon.js"};
    case PageViewer::kXyz:
      return {"leaflet.css", "leaflet.js"};
    case PageViewer::kPmtiles:
      return {"leaflet.css", "leaflet.js", "pmtiles.js"};
  }
  return {};
}

// The files are gathered before `have_scripts` is looked at, so with inlineScripts a failing read
// throws even when the caller passes false. With linked scripts nothing is read here, and
// `have_scripts` is the caller's word that the links will work.
std::string ViewerPage(const ViewerPageRequest& request, bool have_scripts) {
  std::string scripts;
  for (const std::string& name : ViewerPageFiles(request.viewer)) {
    // The result is dereferenced at once, so each name that ViewerPageFiles returns must be one
    // FindVendorFile knows.
    const VendorFile& file = *FindVendorFile(name);
    const bool style = file.type == "text/css";
    if (request.inlineScripts) {
      // A library's text may contain "</script" in a string or comment, which would close the
      // element in the middle of the file; InElement prevents that.
      const std::string text = InElement(ReadVendorFile(request.webDir, file));
      scripts += style ? "<style>" + text + "</style>\n" : "<script>" + text + "</script>\n";
    } else {
      const std::string url = "/web/" + std::string(file.name);
      scripts += style ? "<link rel=\"stylesheet\" href=\"" + url + "\">"
                       : "<script src=\"" + url + "\"></script>";
    }
  }
  const std::string head = PageHead(request.title, scripts);
  if (!have_scripts) {
    return head +
           "<body><p>The viewer's scripts are not installed (the web folder of bmp2pyr is "
           "missing).</p></body></html>\n";
  }
  // JsonString yields a quoted literal that is also valid JavaScript, so a title such as a"b stays
  // one string. These constants are joined on after the fact rather than filled into the template,
  // so braces in a title or source are left alone.
  std::string code = "const NAME = " + JsonString(request.title) +
                     ";\nconst SOURCE = " + JsonString(request.source) + ";\nconst BACKGROUND = '" +
                     Colour(request.background) + "';";
  switch (request.viewer) {
    case PageViewer::kIiif:
    case PageViewer::kDzi:
      code += kOpenSeadragon;
      break;
    case PageViewer::kXyz: {
      // `web` must be set for kXyz, the only viewer that reads it: the PMTiles template takes size
      // and zooms from the archive, and OpenSeadragon gets them through its source.
      const WebPyramid& web = *request.web;
      // {z}, {x} and {y} are Leaflet's own: not among the names filled here.
      code += Fill(kLeafletXyz, {{"width", std::to_string(web.width)},
                                 {"height", std::to_string(web.height)},
                                 {"edge", std::to_string(web.tileEdge)},
                                 {"minzoom", std::to_string(web.MinZoom())},
                                 {"maxzoom", std::to_string(web.MaxZoom())}});
      break;
    }
    case PageViewer::kPmtiles:
      code += kLeafletPmtiles;
      break;
  }
  return head + "<body><div id=\"view\"></div><script>" + InElement(code) +
         "</script></body></html>\n";
}

std::string CataloguePage(const std::vector<CatalogueEntry>& entries) {
  std::string page = PageHead("bmp2pyr pyramids",
                              "<style>body{padding:1em 2em}li{margin:1em 0;list-style:none}"
                              "img{display:block;max-width:320px;max-height:240px;"
                              "background:#333;margin-bottom:.4em}</style>") +
                     "<body><h1>Pyramids</h1><ul>\n";
  for (const CatalogueEntry& entry : entries) {
    // The id is written in two forms. `url` has only unreserved characters and %XX, so it can
    // stand in an href without HtmlText; the visible name and the alt text need HtmlText instead.
    // An id "a&b" gives "a%26b" in the links and "a&amp;b" in the text.
    const std::string url = UrlPart(entry.id);
    page += "<li><b>" + HtmlText(entry.id) + "</b>";
    // A null `web` and one without levels are treated alike. The test also keeps `last` at 1 or
    // more, as the level numbers need. The links below are written in both cases.
    if (entry.web && !entry.web->empty()) {
      const WebPyramid& web = *entry.web;
      const int last = static_cast<int>(web.levels.size());
      page += ' ';
      // The thumbnail asks for the full region at exactly the last level's size. IiifInfoOf lists
      // that level whatever its size, so IiifTile accepts the request; another size, one scaled to
      // the 320 pixels of the style for instance, could be turned down as not offered.
      page += std::to_string(web.width) + " &times; " + std::to_string(web.height) +
              "<a href=\"/view/" + url + "\"><img alt=\"" + HtmlText(entry.id) + "\" src=\"/iiif/" +
              url + "/full/" + std::to_string(web.LevelWidth(last)) + "," +
              std::to_string(web.LevelHeight(last)) + "/0/default.jpg\"></a>";
    } else {
      page += " (not available)<br>";
    }
    page += "<a href=\"/view/" + url + "\">view</a> &middot; <a href=\"/map/" + url +
            "\">map</a> &middot; <a href=\"/iiif/" + url +
            "/info.json\">IIIF info.json</a> &middot; <a href=\"/xyz/" + url +
            "/tilejson.json\">TileJSON</a> &middot; <a href=\"/pyr/" + url +
            "/levels.json\">levels.json</a></li>\n";
  }
  return page + "</ul></body></html>\n";
}

}  // namespace bmp2pyr
