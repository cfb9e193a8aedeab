#include "georef/on_demand_libraries.h"

#include "platform/shared_library.h"

namespace bmp2pyr {

// The sonames are those of the libraries the build found, so the functions
// are the ones its headers declare.
#define B2P_RESOLVE(name) \
  f.name = reinterpret_cast<decltype(f.name)>(SharedLibrarySymbol(library, soname, #name));

const ProjLibrary& Proj() {
  static const ProjLibrary functions = [] {
    const char* soname = B2P_PROJ_SONAME;
    void* library = OpenSharedLibrary(soname);
    ProjLibrary f;
    B2P_PROJ_FUNCTIONS(B2P_RESOLVE)
    return f;
  }();
  return functions;
}

const GeoTiffLibrary& GeoTiff() {
  static const GeoTiffLibrary functions = [] {
    const char* soname = B2P_GEOTIFF_SONAME;
    void* library = OpenSharedLibrary(soname);
    GeoTiffLibrary f;
    B2P_GEOTIFF_FUNCTIONS(B2P_RESOLVE)
    return f;
  }();
  return functions;
}

#undef B2P_RESOLVE

}  // namespace bmp2pyr
