#include "georef/georef_json.h"

namespace bmp2pyr {
namespace {

nlohmann::ordered_json BoundsJson(const MapBounds& b) {
  return nlohmann::ordered_json::array({b.minX, b.minY, b.maxX, b.maxY});
}

}  // namespace

nlohmann::ordered_json GeorefJson(const Georeference& g, int64_t width, int64_t height) {
  nlohmann::ordered_json j;
  j["origin"] = GeorefOriginName(g.origin);
  j["from"] = g.from;
  if (g.system) {
    j["system"] = {{"epsg", g.system->epsg},
                   {"name", g.system->name},
                   {"geographic", g.system->geographic},
                   {"wkt", g.system->wkt}};
  } else {
    j["system"] = nullptr;
  }
  j["transform"] = g.transform.g;
  j["bounds"] = BoundsJson(BoundsOf(g.transform, width, height));
  const auto ll = LonLatBoundsOf(g, width, height);
  j["lonLatBounds"] = ll ? BoundsJson(*ll) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace bmp2pyr
