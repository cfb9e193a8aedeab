#include "georef/on_demand_libraries.h"

namespace bmp2pyr {

// The sonames are those of the libraries the build found, so the functions
// are the ones its headers declare.

const ProjLibrary& Proj() {
  static const ProjLibrary functions = [] {
    const char* soname = B2P_PROJ_SONAME;
    void* library = OpenSharedLibrary(soname);
    ProjLibrary table;
    B2P_PROJ_FUNCTIONS(B2P_RESOLVE_FUNCTION)
    return table;
  }();
  return functions;
}

const GeoTiffLibrary& GeoTiff() {
  static const GeoTiffLibrary functions = [] {
    const char* soname = B2P_GEOTIFF_SONAME;
    void* library = OpenSharedLibrary(soname);
    GeoTiffLibrary table;
    B2P_GEOTIFF_FUNCTIONS(B2P_RESOLVE_FUNCTION)
    return table;
  }();
  return functions;
}

}  // namespace bmp2pyr
