/*
 * Builds the JSON documents and HTML pages of the web service, each returned as one finished
 * string. The JSON builders fill an object that keeps its keys in insertion order, then dump it
 * indented by two spaces with a closing newline. The pages start from a shared head; the viewer
 * and map pages then append a script template with its placeholders filled in. An id is escaped
 * for the place it lands in: Html for page text and attributes, UrlPart for URLs, the JSON library
 * for JSON strings. The catalogue fetches snapshots itself, while the other builders describe what
 * the caller passes in.
 */
#include "serve/web_documents.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "georef/georef_json.h"
#include "pyramid/compression_names.h"
#include "serve/served_pyramids.h"

namespace bmp2pyr {
namespace {

using Json = nlohmann::ordered_json;

// Escapes text for element content and for attributes in either kind of quote. It makes one pass
// over the input and writes to a separate string, so the ampersands it adds are not escaped again.
// Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
std::string Html(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string CompressionWord(Compression compression) {
  for (const CompressionName& c : kCompressionNames) {
    if (c.kind == compression) return std::string(c.name);
  }
  // A compression absent from the table is shown as its number, so the document can still describe
  // such a level.
  return std::to_string(static_cast<int>(compression));
}

// A problem as the reader words it may name another file by its path:
// only the last name of anything that looks like a path is kept.
std::string WithoutPaths(const std::string& problem) {
  std::string out;
  size_t word_start = 0;
  // Runs one step past the last character, so that the final word, which no space follows, is
  // written too. For example "bad tile in /data/a/x.lvl" becomes "bad tile in x.lvl". The size
  // test comes first and keeps that last step from reading a character.
  for (size_t i = 0; i <= problem.size(); ++i) {
    if (i == problem.size() || problem[i] == ' ') {
      std::string word = problem.substr(word_start, i - word_start);
      const size_t slash = word.rfind('/');
      if (slash != std::string::npos) word = word.substr(slash + 1);
      out += word;
      if (i < problem.size()) out += ' ';
      word_start = i + 1;
    }
  }
  return out;
}

constexpr char kPageStyle[] =
    "html,body{margin:0;height:100%;font:15px sans-serif;background:#1e1e1e;color:#ddd}"
    "a{color:#8cf}#view{position:absolute;inset:0}";

// The title is escaped here, but `extra` goes in as it is, so it must be finished markup. It
// follows the shared style, so a page's own rules win over equal ones there. The html element is
// left open: the caller supplies the body and both closing tags.
std::string PageHead(const std::string& title, const std::string& extra) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         // No icon: a browser would ask for /favicon.ico, which is none of ours.
         "<link rel=\"icon\" href=\"data:,\">"
         "<title>" +
         Html(title) + "</title><style>" + kPageStyle + "</style>" + extra + "</head>\n";
}

// Takes the place of the script body after PageHead, and likewise closes the body and the
// document.
std::string Missing() {
  return "<body><p>The viewer's scripts are not installed (the web folder of bmp2pyr is "
         "missing).</p></body></html>\n";
}

}  // namespace

// Keeps the characters a URL may carry unescaped and writes every other byte as a percent sign and
// two hex digits: "a b/c" becomes "a%20b%2Fc", so an id stays a single path segment. The result
// holds no quotes, ampersands or braces, which lets callers put it into attributes, script strings
// and Fill templates without further escaping.
std::string UrlPart(const std::string& text) {
  std::string out;
  // Unsigned, because a negative char would be widened to a negative int and print as eight hex
  // digits, not two.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string IiifInfoJson(const WebPyramid& web, const std::string& service_url) {
  const IiifInfo info = IiifInfoOf(web);
  Json j;
  j["@context"] = "http://iiif.io/api/image/3/context.json";
  j["id"] = service_url;
  j["type"] = "ImageService3";
  j["protocol"] = "http://iiif.io/api/image";
  j["profile"] = "level0";
  j["width"] = info.width;
  j["height"] = info.height;
  // One tile description serves all scale factors. Tiles are square, so the one edge length gives
  // both width and height.
  j["tiles"] = Json::array({{{"width", info.tileWidth},
                             {"height", info.tileWidth},
                             {"scaleFactors", info.scaleFactors}}});
  Json sizes = Json::array();
  for (const auto& s : info.sizes) sizes.push_back({{"width", s.width}, {"height", s.height}});
  j["sizes"] = sizes;
  return j.dump(2) + "\n";
}

// The georeference as the documents carry it: no path of the machine.
Json ServedGeoref(const PyramidGeoref& kept) {
  Json j = GeorefJson(kept.georef, kept.width, kept.height);
  j.erase("from");
  return j;
}

std::string TileJson(const WebPyramid& web, const std::string& id, const std::string& base,
                     const PyramidGeoref* georef) {
  Json j;
  j["tilejson"] = "3.0.0";
  j["name"] = id;
  j["scheme"] = "xyz";
  // The braces around z, x and y stay in the text for the client to fill in. `base` is joined
  // directly to a path that begins with a slash, so it should not end in one.
  j["tiles"] = Json::array({base + "/xyz/" + UrlPart(id) + "/{z}/{x}/{y}.jpg"});
  j["minzoom"] = web.MinZoom();
  j["maxzoom"] = web.MaxZoom();
  // In pixels of level 1: left, top, right, bottom.
  j["bounds"] = Json::array({0, 0, web.width, web.height});
  j["tileSize"] = web.tileEdge;
  j["width"] = web.width;
  j["height"] = web.height;
  if (georef) j["georef"] = ServedGeoref(*georef);
  return j.dump(2) + "\n";
}

// Lists every level, damaged ones included, with their problems. Without a georeference both the
// per-level transforms and the closing "georef" entry are left out, not written as null.
std::string LevelsJson(const Pyramid& pyramid, const PyramidGeoref* georef) {
  Json j;
  j["width"] = pyramid.fullWidth();
  j["height"] = pyramid.fullHeight();
  Json levels = Json::array();
  for (const PyramidLevel& level : pyramid.levels()) {
    Json l;
    l["level"] = level.number;
    l["file"] = LevelFileName(level.number);
    l["width"] = level.width();
    l["height"] = level.height();
    l["columns"] = level.layout.columns;
    l["rows"] = level.layout.rows;
    l["tileEdge"] = level.layout.tileEdge;
    l["tiles"] = level.tileCount;
    l["compression"] = CompressionWord(level.header.compression);
    // Validity is tested first, so a damaged level without pixel data is reported as INVALID and
    // not as a valid empty one.
    l["verdict"] = !level.valid()      ? "INVALID"
                   : level.hasPixels() ? "valid"
                                       : "valid, no pixel data";
    Json problems = Json::array();
    for (const std::string& p : level.problems) problems.push_back(WithoutPaths(p));
    l["problems"] = problems;
    if (georef) {
      // Scaled by the level's own number, so a client can place this level's pixels without
      // working out the factor itself.
      l["transform"] = ScaledTransform(georef->georef.transform, LevelScale(level.number)).g;
    }
    levels.push_back(l);
  }
  j["levels"] = levels;
  if (georef) j["georef"] = ServedGeoref(*georef);
  return j.dump(2) + "\n";
}

std::string CataloguePage(ServedPyramids& pyramids) {
  std::string page = PageHead("bmp2pyr pyramids",
                              "<style>body{padding:1em 2em}li{margin:1em 0;list-style:none}"
                              "img{display:block;max-width:320px;max-height:240px;"
                              "background:#333;margin-bottom:.4em}</style>") +
                     "<body><h1>Pyramids</h1><ul>\n";
  for (const std::string& id : pyramids.ids()) {
    const std::string url = UrlPart(id);
    page += "<li><b>" + Html(id) + "</b>";
    // The shared pointer lives until the end of the if statement and keeps `web` valid even if
    // another request replaces the snapshot meanwhile. A pyramid that cannot be opened now, or has
    // nothing to show, keeps its entry and links but gets no picture.
    if (const auto snapshot = pyramids.Current(id); snapshot && !snapshot->web.empty()) {
      const WebPyramid& web = snapshot->web;
      // Levels are numbered from 1, so their count is also the number of the last one: with five
      // levels, level 5 is the preview. The check for an empty `web` above keeps this from being
      // 0.
      const int last = static_cast<int>(web.levels.size());
      page += ' ';
      page += std::to_string(web.width) + " &times; " + std::to_string(web.height) +
              "<a href=\"/view/" + url + "\"><img alt=\"" + Html(id) + "\" src=\"/iiif/" + url +
              "/full/" + std::to_string(web.LevelWidth(last)) + "," +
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

namespace {

// Replaces every "{name}" of `page` by its value.
std::string Fill(std::string page, const std::vector<std::pair<std::string, std::string>>& values) {
  // Names are replaced in the order given, so a value must not contain the placeholder of a later
  // name, or that would be replaced as well. Placeholders with no entry in `values` stay as they
  // are.
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot make this loop endless.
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
constexpr char kViewerScript[] = R"(<body><div id="view"></div><script>
const viewer = OpenSeadragon({id: 'view', tileSources: '/iiif/{id}/info.json',
  showNavigationControl: false, crossOriginPolicy: 'Anonymous', visibilityRatio: 0.5,
  minZoomImageRatio: 0.5, maxZoomPixelRatio: 4, preserveImageSizeOnResize: true});
viewer.world.addHandler('add-item', (added) => added.item.addHandler('fully-loaded-change',
  (change) => { document.body.dataset.drawn = change.fullyLoaded ? 'yes' : 'no'; }));
</script></body></html>
)";

// Level 1 is drawn one to one at the highest zoom. The bounds keep Leaflet
// from asking for tiles beyond the picture; the map's background is the
// colour edge tiles are padded with, so the padding does not show. The
// body's data-drawn says when the tiles in view have come, as on the viewer
// page.
constexpr char kMapScript[] = R"(<body><div id="view"></div><script>
const width = {width}, height = {height}, edge = {edge}, minZoom = {minzoom}, maxZoom = {maxzoom};
const map = L.map('view', {crs: L.CRS.Simple, minZoom: minZoom - 4, maxZoom: maxZoom + 2,
  zoomSnap: 0, attributionControl: false, fadeAnimation: false});
map.getContainer().style.background = '{background}';
const bounds = L.latLngBounds(map.unproject([0, height], maxZoom),
  map.unproject([width, 0], maxZoom));
L.tileLayer('/xyz/{id}/{z}/{x}/{y}.jpg', {tileSize: edge, bounds: bounds, noWrap: true,
  minNativeZoom: minZoom, maxNativeZoom: maxZoom, minZoom: minZoom - 4,
  maxZoom: maxZoom + 2}).on('loading', () => { document.body.dataset.drawn = 'no'; })
  .on('load', () => { document.body.dataset.drawn = 'yes'; }).addTo(map);
map.fitBounds(bounds, {animate: false});
</script></body></html>
)";

}  // namespace

// Needs only the id, since the script fetches the picture's size and tiles from info.json once the
// page runs.
std::string ViewerPage(const std::string& id, bool have_scripts) {
  const std::string head = PageHead(id, "<script src=\"/web/openseadragon.js\"></script>");
  if (!have_scripts) return head + Missing();
  return head + Fill(kViewerScript, {{"id", UrlPart(id)}});
}

// Unlike the viewer page, this one has the size, tile edge and zoom range of `web` written into
// its script, so they stay as they were when the page was made until it is loaded again.
std::string MapPage(const std::string& id, const WebPyramid& web, const uint8_t (&background)[3],
                    bool have_scripts) {
  const std::string head = PageHead(id,
                                    "<link rel=\"stylesheet\" href=\"/web/leaflet.css\">"
                                    "<script src=\"/web/leaflet.js\"></script>");
  if (!have_scripts) return head + Missing();
  // Exactly a hash sign, six hex digits and the terminating zero. Each channel is padded to two
  // digits: 0, 10, 255 gives "#000aff".
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", background[0], background[1],
                background[2]);
  // {z}, {x} and {y} are Leaflet's own: not among the names filled here.
  return head + Fill(kMapScript, {{"width", std::to_string(web.width)},
                                  {"height", std::to_string(web.height)},
                                  {"edge", std::to_string(web.tileEdge)},
                                  {"minzoom", std::to_string(web.MinZoom())},
                                  {"maxzoom", std::to_string(web.MaxZoom())},
                                  {"background", colour},
                                  {"id", UrlPart(id)}});
}

}  // namespace bmp2pyr
