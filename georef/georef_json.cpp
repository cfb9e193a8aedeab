/*
 * Builds the JSON objects that describe a georeference, with keys in the order they are set;
 * SystemJson also supplies the "system" field of georef.json, so its keys must match those
 * ParseGeorefFile looks up.
 */
#include "georef/georef_json.h"

namespace bmp2pyr {
namespace {

nlohmann::ordered_json BoundsJson(const MapBounds& b) {
  return nlohmann::ordered_json::array({b.minX, b.minY, b.maxX, b.maxY});
}

}  // namespace

nlohmann::ordered_json SystemJson(const std::optional<CoordinateSystem>& system) {
  // nullptr converts to JSON null, which ParseGeorefFile accepts as an unknown system.
  if (!system) return nullptr;
  return {{"epsg", system->epsg},
          {"name", system->name},
          {"geographic", system->geographic},
          {"wkt", system->wkt}};
}

nlohmann::ordered_json GeorefJson(const Georeference& g, int64_t width, int64_t height) {
  nlohmann::ordered_json j;
  j["origin"] = GeorefOriginName(g.origin);
  j["from"] = g.from;
  j["system"] = SystemJson(g.system);
  j["transform"] = g.transform.g;
  j["bounds"] = BoundsJson(BoundsOf(g.transform, width, height));
  const auto ll = LonLatBoundsOf(g, width, height);
  j["lonLatBounds"] = ll ? BoundsJson(*ll) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace bmp2pyr
