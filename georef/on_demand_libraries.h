#pragma once

#include <geotiff.h>
#include <proj.h>

#include "platform/shared_library.h"

namespace bmp2pyr {

// PROJ and libgeotiff, loaded on first use rather than linked: linked, they
// cost every process PROJ and the twenty-odd libraries it needs (curl,
// Kerberos, LDAP ...), some 15 ms and 5 MiB at start, though only
// georeferenced sources use them. The GeoTIFF tags themselves are known to
// libtiff without libgeotiff (RegisterGeoTiffTags), so a TIFF without them
// loads neither.

// clang-format off
#define B2P_PROJ_FUNCTIONS(X)         \
  X(proj_as_wkt)                      \
  X(proj_context_create)              \
  X(proj_context_destroy)             \
  X(proj_coord)                       \
  X(proj_create)                      \
  X(proj_create_crs_to_crs_from_pj)   \
  X(proj_create_from_database)        \
  X(proj_destroy)                     \
  X(proj_get_id_auth_name)            \
  X(proj_get_id_code)                 \
  X(proj_get_name)                    \
  X(proj_get_type)                    \
  X(proj_identify)                    \
  X(proj_int_list_destroy)            \
  X(proj_list_destroy)                \
  X(proj_list_get)                    \
  X(proj_list_get_count)              \
  X(proj_log_level)                   \
  X(proj_normalize_for_visualization) \
  X(proj_trans)

#define B2P_GEOTIFF_FUNCTIONS(X) \
  X(GTIFFree)                    \
  X(GTIFGetUserData)             \
  X(GTIFKeyGetSHORT)             \
  X(GTIFKeySet)                  \
  X(GTIFNew)                     \
  X(GTIFNewEx)                   \
  X(GTIFWriteKeys)
// clang-format on

struct ProjLibrary {
  B2P_PROJ_FUNCTIONS(B2P_FUNCTION_MEMBER)
};
struct GeoTiffLibrary {
  B2P_GEOTIFF_FUNCTIONS(B2P_FUNCTION_MEMBER)
};

// The functions of each library, loaded by the first call. Throw Error when
// the library cannot be loaded (a later call tries again). Any thread.
const ProjLibrary& Proj();
const GeoTiffLibrary& GeoTiff();

}  // namespace bmp2pyr
