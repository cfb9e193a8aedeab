#include "georef/on_demand_libraries.h"

namespace bmp2pyr {

// The sonames are those of the libraries the build found, so the functions
// are the ones its headers declare.
B2P_DEFINE_LIBRARY_ACCESSOR(ProjLibrary, Proj, B2P_PROJ_SONAME, B2P_PROJ_FUNCTIONS)
B2P_DEFINE_LIBRARY_ACCESSOR(GeoTiffLibrary, GeoTiff, B2P_GEOTIFF_SONAME, B2P_GEOTIFF_FUNCTIONS)

}  // namespace bmp2pyr
