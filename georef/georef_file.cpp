/*
 * Writes a pyramid's georeference as JSON text and reads it back, checking each field it uses.
 * GeorefFileText derives the bounds and the per-level transforms from level 1's transform;
 * ParseGeorefFile takes only the version, level 1's size and transform, the origin, "from" and the
 * system, so edits to the derived fields have no effect. The parser reports the first problem it
 * meets as text, and ReadGeorefFile turns that into an Error naming the path. Field names and
 * types have to change in writer and parser together.
 */
#include "georef/georef_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "georef/georef_json.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"

namespace bmp2pyr {
namespace {

using Json = nlohmann::ordered_json;

// The parser accepts this number alone, so raising it makes files already written unreadable here;
// the parser's message also spells the number out.
constexpr int kGeorefVersion = 1;

Json Array(const GeoTransform& t) { return Json(t.g); }

Json BoundsArray(const MapBounds& b) { return Json::array({b.minX, b.minY, b.maxX, b.maxY}); }

// A number written as 1.0 is held as a float and fails this test, so versions, sizes and codes
// must be written without a fraction.
bool IsWhole(const Json& j) { return j.is_number_integer() || j.is_number_unsigned(); }

}  // namespace

std::string GeorefFileText(const PyramidGeoref& p, const std::vector<GeorefLevel>& levels) {
  const Georeference& g = p.georef;
  Json j;
  j["georef"] = kGeorefVersion;
  j["system"] = SystemJson(g.system);
  j["origin"] = GeorefOriginName(g.origin);
  j["from"] = g.from;
  j["width"] = p.width;
  j["height"] = p.height;
  j["transform"] = Array(g.transform);
  j["bounds"] = BoundsArray(BoundsOf(g.transform, p.width, p.height));
  // The key is left out when the bounds are unknown, whereas GeorefJson writes null.
  if (const auto lonlat = LonLatBoundsOf(g, p.width, p.height)) {
    j["lonLatBounds"] = BoundsArray(*lonlat);
  }
  Json list = Json::array();
  for (const GeorefLevel& level : levels) {
    // With 10 map units per pixel at level 1, a level of scale 4 is listed with 40 and the same
    // origin.
    list.push_back({{"level", level.number},
                    {"width", level.width},
                    {"height", level.height},
                    {"transform", Array(ScaledTransform(g.transform, level.scale))}});
  }
  j["levels"] = std::move(list);
  // Invalid UTF-8 in a path or a name is replaced, not thrown over.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<PyramidGeoref> ParseGeorefFile(std::string_view text, std::string& problem) {
  if (text.size() > kMaxGeorefFileBytes) {
    problem = "larger than a georef.json";
    return std::nullopt;
  }
  // The final false turns parse exceptions off: malformed text comes back as a discarded value,
  // tested next.
  const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    problem = "not a JSON object";
    return std::nullopt;
  }
  auto field = [&](const char* name) -> const Json* {
    const auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
  };
  const Json* version = field("georef");
  if (!version || !IsWhole(*version) || version->get<int64_t>() != kGeorefVersion) {
    problem = "\"georef\" is not 1";
    return std::nullopt;
  }
  PyramidGeoref p;
  const Json* width = field("width");
  const Json* height = field("height");
  // An unsigned value above INT64_MAX turns negative in get<int64_t>(), so the test for zero or
  // less refuses it too.
  if (!width || !height || !IsWhole(*width) || !IsWhole(*height) || width->get<int64_t>() <= 0 ||
      height->get<int64_t>() <= 0) {
    problem = "\"width\" and \"height\" are not positive whole numbers";
    return std::nullopt;
  }
  p.width = width->get<int64_t>();
  p.height = height->get<int64_t>();
  const Json* transform = field("transform");
  if (!transform || !transform->is_array() || transform->size() != 6) {
    problem = "\"transform\" is not six numbers";
    return std::nullopt;
  }
  // Whole numbers are accepted as well as fractions: 10 is read as 10.0.
  for (size_t i = 0; i < 6; ++i) {
    if (!(*transform)[i].is_number()) {
      problem = "\"transform\" is not six numbers";
      return std::nullopt;
    }
    p.georef.transform.g[i] = (*transform)[i].get<double>();
  }
  if (!p.georef.transform.Usable()) {
    problem = "\"transform\" is not finite or not invertible";
    return std::nullopt;
  }
  const Json* origin = field("origin");
  const Json* from = field("from");
  if (!origin || !origin->is_string() || !from || !from->is_string()) {
    problem = "\"origin\" or \"from\" is not a text";
    return std::nullopt;
  }
  const std::string origin_name = origin->get<std::string>();
  // Comparing through GeorefOriginName keeps the spelling the same as the writer's. A new origin
  // needs its own branch here, or files that name it are refused.
  if (origin_name == GeorefOriginName(GeorefOrigin::kGeoTiffKeys)) {
    p.georef.origin = GeorefOrigin::kGeoTiffKeys;
  } else if (origin_name == GeorefOriginName(GeorefOrigin::kWorldFile)) {
    p.georef.origin = GeorefOrigin::kWorldFile;
  } else {
    problem = "\"origin\" is neither GeoTIFF keys nor world file";
    return std::nullopt;
  }
  p.georef.from = from->get<std::string>();
  const Json* system = field("system");
  if (!system) {
    problem = "no \"system\"";
    return std::nullopt;
  }
  // Null is valid and means the system is unknown; only a missing field was refused above.
  if (!system->is_null()) {
    // find returns end() on a value that is not an object, so these lookups may come before the
    // is_object test. Each type is checked before its get, which would throw on a mismatch, and
    // the epsg range before the cast to int. An epsg of 0 passes and means no code.
    const auto epsg = system->find("epsg");
    const auto name = system->find("name");
    const auto geographic = system->find("geographic");
    const auto wkt = system->find("wkt");
    if (!system->is_object() || epsg == system->end() || !IsWhole(*epsg) ||
        epsg->get<int64_t>() < 0 || epsg->get<int64_t>() > INT32_MAX || name == system->end() ||
        !name->is_string() || geographic == system->end() || !geographic->is_boolean() ||
        wkt == system->end() || !wkt->is_string()) {
      problem = "\"system\" is not an object of epsg, name, geographic and wkt";
      return std::nullopt;
    }
    CoordinateSystem s;
    s.epsg = static_cast<int>(epsg->get<int64_t>());
    s.name = name->get<std::string>();
    s.geographic = geographic->get<bool>();
    s.wkt = wkt->get<std::string>();
    p.georef.system = std::move(s);
  }
  return p;
}

std::optional<PyramidGeoref> ReadGeorefFile(const std::string& folder) {
  const std::string path = PathIn(folder, kGeorefFileName);
  struct stat st;
  // lstat does not follow links, so a symbolic link of this name is refused as not regular. Only
  // ENOENT means there is no georeference; other failures throw, so that they do not pass for its
  // absence.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(path, std::string("cannot examine: ") + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw Error(path, "not a regular file");
  // Checking before the read keeps a huge file out of memory. ParseGeorefFile applies the limit
  // again to the bytes read, which catches a file that grew in between.
  if (st.st_size > static_cast<off_t>(kMaxGeorefFileBytes)) {
    throw Error(path, "larger than a georef.json");
  }
  std::vector<uint8_t> bytes;
  if (!TryReadWholeFile(path, bytes)) throw Error(path, "cannot read");
  std::string problem;
  auto p = ParseGeorefFile({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, problem);
  if (!p) throw Error(path, problem);
  return p;
}

}  // namespace bmp2pyr
