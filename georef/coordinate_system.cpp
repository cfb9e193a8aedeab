/*
 * Turns EPSG codes, WKT and PROJ strings into CoordinateSystem values, and map points into WGS 84
 * longitude and latitude, through the PROJ functions Proj() gives access to. Both lookups create a
 * PROJ object, accept it only if IsCrs does, and let Describe copy out its name and WKT.
 * LonLatTransformer later parses that WKT again, so a CoordinateSystem holds no PROJ handle. An
 * Error thrown in the lookups or in the transformer's constructor becomes an ordinary failure
 * result.
 */
#include "georef/coordinate_system.h"

#include "georef/on_demand_libraries.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/error.h"

namespace bmp2pyr {
namespace {

// A PROJ context per call: contexts are not to be shared between threads,
// and the callers (a conversion, a server's requests) run on several.
struct ContextDeleter {
  void operator()(PJ_CONTEXT* c) const { Proj().proj_context_destroy(c); }
};
// A PJ works through the context it was created with, so a Context is declared before the Pj
// objects made from it: locals are destroyed in reverse order, the context last.
struct PjDeleter {
  void operator()(PJ* p) const { Proj().proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using Pj = std::unique_ptr<PJ, PjDeleter>;

Context NewContext() {
  Context ctx(Proj().proj_context_create());
  Proj().proj_log_level(ctx.get(), PJ_LOG_NONE);  // failures are reported by the results
  return ctx;
}

// PROJ definitions can also describe ellipsoids, datums or operations, so a non-null object is not
// enough. A type not listed, such as a vertical CRS alone, is refused.
bool IsCrs(PJ* p) {
  switch (Proj().proj_get_type(p)) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_GEODETIC_CRS:
    case PJ_TYPE_GEOCENTRIC_CRS:
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_COMPOUND_CRS:
    case PJ_TYPE_BOUND_CRS:
    case PJ_TYPE_OTHER_CRS:
    case PJ_TYPE_ENGINEERING_CRS:
      return true;
    default:
      return false;
  }
}

// The EPSG code PROJ finds for `crs`: its own identifier, else the one
// database entry that matches it fully.
int EpsgOf(PJ_CONTEXT* ctx, PJ* crs) {
  const char* auth = Proj().proj_get_id_auth_name(crs, 0);
  const char* code = Proj().proj_get_id_code(crs, 0);
  if (auth && code && std::string_view(auth) == "EPSG") return std::atoi(code);
  // Also reached when the object carries another authority's identifier, whose code would mean
  // nothing as an EPSG number.
  int* confidence = nullptr;
  PJ_OBJ_LIST* matches = Proj().proj_identify(ctx, crs, "EPSG", nullptr, &confidence);
  int epsg = 0;
  if (matches) {
    int full = 0;
    for (int i = 0; i < Proj().proj_list_get_count(matches); ++i) {
      if (confidence[i] < 100) continue;
      Pj match(Proj().proj_list_get(ctx, matches, i));
      const char* c = match ? Proj().proj_get_id_code(match.get(), 0) : nullptr;
      if (c) {
        epsg = std::atoi(c);
        ++full;
      }
    }
    // Two entries that both match at 100 give full = 2, and the result is 0 rather than a pick
    // between them.
    if (full != 1) epsg = 0;
    Proj().proj_list_destroy(matches);
  }
  Proj().proj_int_list_destroy(confidence);
  return epsg;
}

// The strings PROJ returns belong to its objects, so they are copied here while `crs` is alive. A
// null WKT becomes an empty one, which leaves LonLatTransformer unusable.
CoordinateSystem Describe(PJ_CONTEXT* ctx, PJ* crs, int epsg) {
  CoordinateSystem s;
  s.epsg = epsg;
  const char* name = Proj().proj_get_name(crs);
  s.name = name ? name : "";
  const char* wkt = Proj().proj_as_wkt(ctx, crs, PJ_WKT2_2019, nullptr);
  s.wkt = wkt ? wkt : "";
  const PJ_TYPE type = Proj().proj_get_type(crs);
  s.geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
  return s;
}

}  // namespace

std::optional<CoordinateSystem> SystemFromEpsg(int code, std::string& problem) try {
  const Context ctx = NewContext();
  const std::string text = std::to_string(code);
  Pj crs(Proj().proj_create_from_database(ctx.get(), "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0,
                                          nullptr));
  if (!crs || !IsCrs(crs.get())) {
    problem = "EPSG:" + text + " is no coordinate system PROJ knows";
    return std::nullopt;
  }
  return Describe(ctx.get(), crs.get(), code);
} catch (const Error& e) {
  problem = e.what();  // PROJ is not installed
  return std::nullopt;
}

std::optional<CoordinateSystem> SystemFromDefinition(std::string_view definition,
                                                     std::string& problem) try {
  const Context ctx = NewContext();
  // proj_create needs a terminated C string, which a string_view does not promise.
  const std::string text(definition);
  Pj crs(Proj().proj_create(ctx.get(), text.c_str()));
  if (!crs || !IsCrs(crs.get())) {
    problem = "not a coordinate system PROJ reads";
    return std::nullopt;
  }
  return Describe(ctx.get(), crs.get(), EpsgOf(ctx.get(), crs.get()));
} catch (const Error& e) {
  problem = e.what();
  return std::nullopt;
}

LonLatTransformer::LonLatTransformer(const CoordinateSystem& system) {
  if (system.wkt.empty()) return;
  try {
    Context ctx = NewContext();
    Pj from(Proj().proj_create(ctx.get(), system.wkt.c_str()));
    Pj to(Proj().proj_create(ctx.get(), "EPSG:4326"));
    if (!from || !to) return;
    Pj op(Proj().proj_create_crs_to_crs_from_pj(ctx.get(), from.get(), to.get(), nullptr, nullptr));
    if (!op) return;
    // Longitude first, whatever axis order the systems declare.
    Pj visual(Proj().proj_normalize_for_visualization(ctx.get(), op.get()));
    if (!visual) return;
    // The handles pass to the members only after every step has succeeded; an early return leaves
    // both members null and the smart pointers free what was made.
    op_ = visual.release();
    ctx_ = ctx.release();
  } catch (const Error&) {
    // PROJ cannot be loaded: no longitude and latitude, as for a system it
    // cannot transform from.
  }
}

LonLatTransformer::~LonLatTransformer() {
  // The transformation goes before the context it uses.
  if (op_) Proj().proj_destroy(static_cast<PJ*>(op_));
  if (ctx_) Proj().proj_context_destroy(static_cast<PJ_CONTEXT*>(ctx_));
}

bool LonLatTransformer::Apply(double x, double y, double& lon, double& lat) const {
  if (!op_) return false;
  PJ_COORD c = Proj().proj_coord(x, y, 0, 0);
  c = Proj().proj_trans(static_cast<PJ*>(op_), PJ_FWD, c);
  // PROJ marks a point it cannot transform with infinite coordinates; lon and lat are then left as
  // the caller had them.
  if (!std::isfinite(c.xy.x) || !std::isfinite(c.xy.y)) return false;
  lon = c.lp.lam;
  lat = c.lp.phi;
  return true;
}

// Sets up the whole transformation for a single point; a loop should keep one LonLatTransformer,
// as LonLatBoundsOf does.
bool ToLonLat(const CoordinateSystem& system, double x, double y, double& lon, double& lat) {
  return LonLatTransformer(system).Apply(x, y, lon, lat);
}

}  // namespace bmp2pyr
