#pragma once

// Small georeferenced TIFFs written with libtiff and libgeotiff, as a GIS
// tool writes them: a tiepoint and a pixel scale, or a transformation
// matrix, and the key directory naming an EPSG system.

#include <geo_normalize.h>
#include <geotiff.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "georef/geotiff_keys.h"

namespace bmp2pyr::testing {

struct GeoTiffRecipe {
  int32_t width = 230;
  int32_t height = 190;
  // A tiepoint at pixel (0, 0) and a pixel scale, unless `matrix` is given.
  double originX = 500000, originY = 4600000;
  double pixelX = 30, pixelY = 30;
  std::optional<std::vector<double>> matrix;  // 16 numbers
  int epsg = 32633;                           // 0: no key directory
  bool geographic = false;
  bool pixelIsPoint = false;
  // A PROJ string libgeotiff writes as user-defined keys, instead of `epsg`.
  std::string proj4;
  // Raw GeoKeyDirectory shorts written instead of libgeotiff's (to damage it).
  std::optional<std::vector<uint16_t>> rawKeyDirectory;
};

inline void WriteGeoTiff(const std::string& path, const GeoTiffRecipe& r) {
  RegisterGeoTiffTags();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot create " + path);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(r.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(r.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  if (r.matrix) {
    TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, r.matrix->data());
  } else {
    double tie[6] = {0, 0, 0, r.originX, r.originY, 0};
    double scale[3] = {r.pixelX, r.pixelY, 0};
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
  }
  if (r.rawKeyDirectory) {
    TIFFSetField(tif, TIFFTAG_GEOKEYDIRECTORY, static_cast<uint16_t>(r.rawKeyDirectory->size()),
                 r.rawKeyDirectory->data());
  } else if (!r.proj4.empty()) {
    GTIF* gtif = GTIFNew(tif);
    GTIFSetFromProj4(gtif, r.proj4.c_str());
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
  } else if (r.epsg) {
    GTIF* gtif = GTIFNew(tif);
    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1,
               r.geographic ? ModelTypeGeographic : ModelTypeProjected);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1,
               r.pixelIsPoint ? RasterPixelIsPoint : RasterPixelIsArea);
    GTIFKeySet(gtif, r.geographic ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey, TYPE_SHORT, 1,
               r.epsg);
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
  }
  std::vector<uint8_t> row(size_t(r.width) * 3);
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      row[3 * x] = uint8_t(x * 5 + y);
      row[3 * x + 1] = uint8_t(y * 3);
      row[3 * x + 2] = uint8_t(x ^ y);
    }
    TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(tif);
}

}  // namespace bmp2pyr::testing
