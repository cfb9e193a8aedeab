/*
 * Builds the JSON texts that describe a pyramid to web clients. Each builder fills an ordered
 * object, so keys come out in the order they are assigned, and serialises it through JsonText. The
 * georeference is read in PublishedGeoref alone; builders that can carry it take a pointer, where
 * null leaves it out, and share PublicGeorefJson for its public form.
 */
#include "web/documents.h"

#include "georef/georef_json.h"
#include "platform/error.h"
#include "pyramid/compression_names.h"
#include "web/escape.h"

namespace bmp2pyr {
namespace {

using Json = nlohmann::ordered_json;

std::string CompressionWord(Compression compression) {
  for (const CompressionName& c : kCompressionNames) {
    if (c.kind == compression) return std::string(c.name);
  }
  // A value missing from the name table is written as its number, so the field is never empty for
  // an unknown compression.
  return std::to_string(static_cast<int>(compression));
}

// A problem as the reader words it may name another file by its path:
// only the last name of anything that looks like a path is kept.
std::string WithoutPaths(const std::string& problem) {
  std::string out;
  size_t word_start = 0;
  // Runs one step past the end so that the last word is flushed by the same branch as one ended by
  // a space.
  for (size_t i = 0; i <= problem.size(); ++i) {
    if (i == problem.size() || problem[i] == ' ') {
      std::string word = problem.substr(word_start, i - word_start);
      const size_t slash = word.rfind('/');
      // Cuts after the last slash: "bad /data/p/x.bin here" becomes "bad x.bin here".
      if (slash != std::string::npos) word = word.substr(slash + 1);
      out += word;
      if (i < problem.size()) out += ' ';
      word_start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::optional<PyramidGeoref> PublishedGeoref(const Pyramid& pyramid) {
  try {
    // Only Error turns into an absent georeference; other exceptions, such as a failed allocation,
    // still reach the caller.
    return ReadGeorefFile(pyramid.folder());
  } catch (const Error&) {
    return std::nullopt;
  }
}

Json PublicGeorefJson(const PyramidGeoref& kept) {
  Json j = GeorefJson(kept.georef, kept.width, kept.height);
  // Erasing a key that is absent does nothing, so this holds for a georeference without one too.
  j.erase("from");
  return j;
}

std::string IiifInfoJson(const WebPyramid& web, const std::string& id) {
  const IiifInfo info = IiifInfoOf(web);
  Json j;
  j["@context"] = "http://iiif.io/api/image/3/context.json";
  j["id"] = id;
  j["type"] = "ImageService3";
  j["protocol"] = "http://iiif.io/api/image";
  j["profile"] = "level0";
  j["width"] = info.width;
  j["height"] = info.height;
  // The extra pair of braces makes one object inside the array. Tiles are square, so the width
  // serves for both sides.
  j["tiles"] = Json::array({{{"width", info.tileWidth},
                             {"height", info.tileWidth},
                             {"scaleFactors", info.scaleFactors}}});
  Json sizes = Json::array();
  for (const auto& s : info.sizes) sizes.push_back({{"width", s.width}, {"height", s.height}});
  j["sizes"] = sizes;
  return JsonText(j);
}

std::string TileJson(const WebPyramid& web, const std::string& name, const std::string& tiles_url,
                     const PyramidGeoref* georef) {
  Json j;
  j["tilejson"] = "3.0.0";
  j["name"] = name;
  j["scheme"] = "xyz";
  j["tiles"] = Json::array({tiles_url});
  j["minzoom"] = web.MinZoom();
  j["maxzoom"] = web.MaxZoom();
  // In pixels of level 1: left, top, right, bottom.
  j["bounds"] = Json::array({0, 0, web.width, web.height});
  j["tileSize"] = web.tileEdge;
  j["width"] = web.width;
  j["height"] = web.height;
  if (georef) j["georef"] = PublicGeorefJson(*georef);
  return JsonText(j);
}

// Levels are listed in the pyramid's own order, invalid ones included, so that a client can see
// their problems.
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
    // Validity is tested first: an invalid level without pixels is reported as INVALID, not as
    // merely empty.
    l["verdict"] = !level.valid()      ? "INVALID"
                   : level.hasPixels() ? "valid"
                                       : "valid, no pixel data";
    // Starting from an array writes a level without problems as [], where a default Json would
    // give null.
    Json problems = Json::array();
    for (const std::string& p : level.problems) problems.push_back(WithoutPaths(p));
    l["problems"] = problems;
    if (georef) {
      // The georeference describes level 1, so its transform is rescaled to this level's pixels.
      l["transform"] = ScaledTransform(georef->georef.transform, LevelScale(level.number)).g;
    }
    levels.push_back(l);
  }
  j["levels"] = levels;
  if (georef) j["georef"] = PublicGeorefJson(*georef);
  return JsonText(j);
}

std::string PmtilesMetadata(const WebPyramid& web, const std::string& name,
                            const std::string& generator, const PyramidGeoref* georef) {
  Json j;
  j["name"] = name;
  j["format"] = "jpg";
  j["type"] = "baselayer";
  j["tile_size"] = web.tileEdge;
  j["image_width"] = web.width;
  j["image_height"] = web.height;
  j["level1_zoom"] = web.MaxZoom();
  j["levels"] = web.levels.size();
  j["generator"] = generator;
  // Where level 1 lies on the map, in its own system and in longitude and
  // latitude. The header's bounds stay those of the tile grid: the tiles are
  // the image's pixels, not Web Mercator.
  if (georef) j["georef"] = PublicGeorefJson(*georef);
  std::string text = JsonText(j, -1);
  // Relies on JsonText ending with exactly one character after the closing brace; without it, this
  // would cut the brace and break the JSON.
  text.pop_back();  // the archive holds the object alone
  return text;
}

}  // namespace bmp2pyr
