/*
 * Turns the GeoTIFF tags of a TIFF into a transform and a coordinate system, and writes them back.
 * The raw tag values come through libtiff alone, once RegisterGeoTiffTags has hooked the tag
 * definitions into later opens; libgeotiff is loaded only when a key directory must be decoded or
 * written. In reading, the transform is built first, and the keys may then shift it by half a
 * pixel, add a system to it or cause it to be dropped. A failure to load libgeotiff is caught and
 * becomes problem text.
 */
#include "georef/geotiff_keys.h"

#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>  // the GeoTIFF tag numbers

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "georef/on_demand_libraries.h"
#include "platform/error.h"
#include "platform/file.h"
#include "raster/tiff_error.h"

namespace bmp2pyr {
namespace {

// Lets a unique_ptr close the TIFF on each of the many early returns of ReadGeoTiffKeys.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// libgeotiff's words about the key directory; the first error is kept.
struct KeyMessages {
  // An empty string means that no error has been reported; both the callback and ReadGeoTiffKeys
  // test the first character for this.
  char first[256] = {};
};

// Called back by libgeotiff while it parses the directory. It finds its KeyMessages through the
// user data given to GTIFNewEx, so that object must outlive the GTIF.
void OnGeoTiffMessage(GTIF* gtif, int level, const char* format, ...) {
  auto* messages = static_cast<KeyMessages*>(GeoTiff().GTIFGetUserData(gtif));
  // Warnings are dropped, and so are errors after the first.
  if (level != LIBGEOTIFF_ERROR || !messages || messages->first[0]) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(messages->first, sizeof messages->first, format, args);
  va_end(args);
}

// The values of array tag `tag` (doubles, or the key directory's shorts),
// however its registration counts them (16 or 32 bits); empty when the
// image has none.
template <typename T>
std::vector<T> Values(TIFF* tiff, uint32_t tag) {
  // The field's registration decides the type of the count that TIFFGetField writes through its
  // variable arguments. The pointer passed must match it, or the call would write the wrong number
  // of bytes.
  const TIFFField* field = TIFFFieldWithTag(tiff, tag);
  if (!field) return {};
  T* values = nullptr;
  uint64_t count = 0;
  if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
    uint32_t n = 0;
    if (TIFFGetField(tiff, tag, &n, &values) != 1) return {};
    count = n;
  } else {
    uint16_t n = 0;
    if (TIFFGetField(tiff, tag, &n, &values) != 1) return {};
    count = n;
  }
  if (!values) return {};
  // libtiff owns the array, so the values are copied and stay usable when the directory changes or
  // the file is closed.
  return std::vector<T>(values, values + count);
}

// A matrix wins over tiepoints, and of several tiepoints with a scale only the first is used. Each
// refusal sets problem and returns nothing.
std::optional<GeoTransform> TransformOfTags(const std::vector<double>& matrix,
                                            const std::vector<double>& tiepoints,
                                            const std::vector<double>& scale,
                                            std::string& problem) {
  GeoTransform t;
  if (!matrix.empty()) {
    if (matrix.size() != 16) {
      problem = "ModelTransformationTag holds " + std::to_string(matrix.size()) +
                " numbers instead of 16";
      return std::nullopt;
    }
    // The 16 numbers are a 4 x 4 matrix by rows: the first row gives X from column, row and offset
    // (0, 1, 3), the second gives Y (4, 5, 7). The Z terms are ignored.
    t.g = {matrix[3], matrix[0], matrix[1], matrix[7], matrix[4], matrix[5]};
  } else if (!tiepoints.empty()) {
    if (tiepoints.size() % 6 != 0) {
      problem = "ModelTiepointTag holds " + std::to_string(tiepoints.size()) +
                " numbers, not a multiple of 6";
      return std::nullopt;
    }
    // Without a scale, 6 numbers are one tiepoint, which fixes no pixel size, while 24 numbers are
    // 4 ground control points.
    if (scale.empty()) {
      problem = tiepoints.size() == 6
                    ? "a tiepoint without ModelPixelScaleTag"
                    : "ground control points only (" + std::to_string(tiepoints.size() / 6) +
                          "), no affine transform; not kept";
      return std::nullopt;
    }
    // Only the X and Y scales are used, so a missing Z scale does no harm.
    if (scale.size() < 2) {
      problem = "ModelPixelScaleTag holds fewer than 2 numbers";
      return std::nullopt;
    }
    // Tiepoint (I, J, K) -> (X, Y, Z); rows grow southward, so Y falls by
    // the scale per row.
    const double i = tiepoints[0], j = tiepoints[1], x = tiepoints[3], y = tiepoints[4];
    // With scale 10 and pixel (100, 50) tied to (501000, 4599500), the origin is 501000 - 100 * 10
    // = 500000 and 4599500 + 50 * 10 = 4600000.
    t.g = {x - i * scale[0], scale[0], 0, y + j * scale[1], 0, -scale[1]};
  } else {
    problem = "GeoTIFF keys without a transform (no tiepoint, no transformation matrix)";
    return std::nullopt;
  }
  if (!t.Usable()) {
    problem = "the transform in the GeoTIFF tags is not finite or not invertible";
    return std::nullopt;
  }
  return t;
}

// The system the keys name: an EPSG code where there is one, else the
// definition libgeotiff builds from the user-defined keys.
std::optional<CoordinateSystem> SystemOfKeys(GTIF* gtif, bool& named, std::string& problem) {
  unsigned short model = 0, code = 0;
  named = false;
  // When the key is absent, model stays 0 and the geographic key below may still name the system.
  const bool has_model = GeoTiff().GTIFKeyGetSHORT(gtif, GTModelTypeGeoKey, &model, 0, 1) == 1;
  // The projected code is asked for first. A projected image may also carry a geographic key for
  // its base system, which must not be taken for the system of the map coordinates, hence the test
  // of model.
  if (GeoTiff().GTIFKeyGetSHORT(gtif, ProjectedCSTypeGeoKey, &code, 0, 1) == 1 ||
      (model != ModelTypeProjected &&
       GeoTiff().GTIFKeyGetSHORT(gtif, GeographicTypeGeoKey, &code, 0, 1) == 1)) {
    if (code != KvUserDefined) {
      // Set before the lookup, so that a code SystemFromEpsg cannot resolve still counts as named
      // and the caller drops the transform.
      named = true;
      return SystemFromEpsg(code, problem);
    }
  }
  if (!has_model) return std::nullopt;  // keys of no system: a transform only
  if (model != ModelTypeProjected && model != ModelTypeGeographic) {
    problem = "GTModelTypeGeoKey " + std::to_string(model) + " is no model this tool keeps";
    // Also counts as named: coordinates of an unsupported model are dropped, not passed on as an
    // unnamed system.
    named = true;
    return std::nullopt;
  }
  // A system of user-defined keys is not read: libgeotiff's translation of
  // them (GTIFGetProj4Defn, 1.7) overflows a buffer on crafted keys and ends
  // the process. The transform stays, in an unnamed system.
  problem =
      "a user-defined coordinate system (no EPSG code) is not read; the transform is "
      "kept without it";
  return std::nullopt;
}

// The GeoTIFF tags as libgeotiff expects libtiff to know them (counts of 16
// bits, passed with the values), registered here so that reading a TIFF's
// tags needs no libgeotiff.
const TIFFFieldInfo kGeoTiffFields[] = {
    {TIFFTAG_GEOPIXELSCALE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoPixelScale")},
    {TIFFTAG_INTERGRAPH_MATRIX, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("Intergraph TransformationMatrix")},
    {TIFFTAG_GEOTRANSMATRIX, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoTransformationMatrix")},
    {TIFFTAG_GEOTIEPOINTS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoTiePoints")},
    {TIFFTAG_GEOKEYDIRECTORY, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectory")},
    {TIFFTAG_GEODOUBLEPARAMS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoDoubleParams")},
    {TIFFTAG_GEOASCIIPARAMS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GeoASCIIParams")},
};

// The extender that was installed before this one; libtiff holds a single extender, so it has to
// be called from ours to keep working.
TIFFExtendProc previous_extender = nullptr;

void ExtendWithGeoTiffTags(TIFF* tiff) {
  TIFFMergeFieldInfo(tiff, kGeoTiffFields, sizeof kGeoTiffFields / sizeof kGeoTiffFields[0]);
  if (previous_extender) previous_extender(tiff);
}

}  // namespace

// A second registration would make ExtendWithGeoTiffTags its own predecessor and recurse without
// end; call_once rules that out.
void RegisterGeoTiffTags() {
  static std::once_flag once;
  std::call_once(once, [] { previous_extender = TIFFSetTagExtender(&ExtendWithGeoTiffTags); });
}

GeoTiffReading ReadGeoTiffKeys(const std::string& path, int page) {
  GeoTiffReading r;
  // Must come before the open, because libtiff runs the extender when it sets up a directory.
  RegisterGeoTiffTags();
  TiffMessages messages;
  std::unique_ptr<TIFF, TiffCloser> tiff;
  try {
    const ReadableFile file = ReadableFile::Open(path);
    tiff.reset(messages.Open(file.descriptor(), path));
  } catch (const Error&) {
    return r;
  }
  // Opening already makes image 0 current, so only later pages need a directory change.
  if (!tiff || (page > 0 && !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page)))) return r;
  const std::vector<double> matrix = Values<double>(tiff.get(), TIFFTAG_GEOTRANSMATRIX);
  const std::vector<double> tiepoints = Values<double>(tiff.get(), TIFFTAG_GEOTIEPOINTS);
  const std::vector<double> scale = Values<double>(tiff.get(), TIFFTAG_GEOPIXELSCALE);
  // The directory is only tested for presence here; its keys are decoded by libgeotiff further
  // down.
  const bool has_directory = !Values<uint16_t>(tiff.get(), TIFFTAG_GEOKEYDIRECTORY).empty();
  r.present = has_directory || !matrix.empty() || !tiepoints.empty() || !scale.empty();
  if (!r.present) return r;

  r.transform = TransformOfTags(matrix, tiepoints, scale, r.problem);
  // Without a usable transform the keys are of no use, so libgeotiff is not loaded for them.
  if (!r.transform) return r;
  if (!has_directory) return r;  // a transform in no named system

  try {
    // Loads the library inside the try block, so that a failure shows up here and not in one of
    // the calls below.
    GeoTiff();
  } catch (const Error& e) {
    r.problem = std::string(e.what()) + "; the GeoTIFF keys are not read";
    return r;  // the transform, in no named system
  }
  KeyMessages key_messages;
  GTIF* gtif = GeoTiff().GTIFNewEx(tiff.get(), &OnGeoTiffMessage, &key_messages);
  // libgeotiff may report an error and still return a handle, so both are tested, and the handle
  // is freed when there is one.
  if (!gtif || key_messages.first[0]) {
    r.problem = std::string("damaged GeoTIFF key directory") +
                (key_messages.first[0] ? ": " + std::string(key_messages.first) : "");
    r.transform.reset();
    if (gtif) GeoTiff().GTIFFree(gtif);
    return r;
  }
  // The default holds when the key is missing: the tiepoint then names a pixel corner.
  unsigned short raster_type = RasterPixelIsArea;
  if (GeoTiff().GTIFKeyGetSHORT(gtif, GTRasterTypeGeoKey, &raster_type, 0, 1) == 1 &&
      raster_type == RasterPixelIsPoint && matrix.empty()) {
    // The tiepoint names the centre of its pixel: the corner is half a
    // pixel back.
    auto& g = r.transform->g;
    // With a pixel size of 10 and g[5] = -10, a centre at (500005, 4599995) becomes the corner
    // (500000, 4600000).
    g[0] -= (g[1] + g[2]) / 2;
    g[3] -= (g[4] + g[5]) / 2;
  }
  bool named = false;
  r.system = SystemOfKeys(gtif, named, r.problem);
  GeoTiff().GTIFFree(gtif);
  if (named && !r.system) r.transform.reset();  // keys that name a system we cannot have
  return r;
}

bool WriteGeoTiffKeys(TIFF* tiff, const GeoTransform& transform,
                      const std::optional<CoordinateSystem>& system, std::string& problem) {
  const auto& g = transform.g;
  // A tiepoint and scale can express only an unrotated image whose X grows with the column and Y
  // falls with the row; anything else needs the matrix.
  if (g[2] == 0 && g[4] == 0 && g[1] > 0 && g[5] < 0) {
    double tiepoint[6] = {0, 0, 0, g[0], g[3], 0};
    // The scale is stored positive, and TransformOfTags negates it again on reading.
    double scale[3] = {g[1], -g[5], 0};
    if (!TIFFSetField(tiff, TIFFTAG_GEOTIEPOINTS, 6, tiepoint) ||
        !TIFFSetField(tiff, TIFFTAG_GEOPIXELSCALE, 3, scale)) {
      problem = "cannot set the tiepoint and pixel scale";
      return false;
    }
  } else {
    // The same row layout that TransformOfTags reads: offsets in elements 3 and 7, and a last row
    // of 0 0 0 1.
    double matrix[16] = {g[1], g[2], 0, g[0], g[4], g[5], 0, g[3], 0, 0, 0, 0, 0, 0, 0, 1};
    if (!TIFFSetField(tiff, TIFFTAG_GEOTRANSMATRIX, 16, matrix)) {
      problem = "cannot set the transformation matrix";
      return false;
    }
  }
  try {
    // The transform tags are already set by now, so a false from here on leaves them in the
    // directory.
    GeoTiff();
  } catch (const Error& e) {
    problem = e.what();
    return false;
  }
  GTIF* gtif = GeoTiff().GTIFNew(tiff);
  if (!gtif) {
    problem = "libgeotiff cannot attach keys to the file";
    return false;
  }
  // The origin written above is a pixel corner, so the raster type must be area; as point, a
  // reader would shift it by half a pixel.
  GeoTiff().GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
  if (system) {
    GeoTiff().GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1,
                         system->geographic ? ModelTypeGeographic : ModelTypeProjected);
    // KvUserDefined is the marker for "no code", so it must not be written as one. 32633 lies
    // below it and is written; a code outside the range leaves just the model and the name.
    if (system->epsg > 0 && system->epsg < KvUserDefined) {
      GeoTiff().GTIFKeySet(gtif, system->geographic ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey,
                           TYPE_SHORT, 1, system->epsg);
    }
    if (!system->name.empty()) {
      // For ASCII keys libgeotiff takes the length from the string itself, so the count is 0.
      GeoTiff().GTIFKeySet(gtif, GTCitationGeoKey, TYPE_ASCII, 0, system->name.c_str());
    }
  }
  // The keys set above are held in the GTIF until this call puts them into tags of the TIFF.
  const bool ok = GeoTiff().GTIFWriteKeys(gtif) != 0;
  GeoTiff().GTIFFree(gtif);
  if (!ok) problem = "libgeotiff cannot write the keys";
  return ok;
}

}  // namespace bmp2pyr
