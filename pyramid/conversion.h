#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pyramid/level_format.h"
#include "pyramid/tile_coder.h"
#include "raster/color_mode.h"
#include "raster/raster_options.h"

namespace bmp2pyr {

// How each level after the first is made from the one before it.
enum class Resample {
  // Pixel (x, y) is pixel (2x, 2y) of the level above: class colours and
  // palette values stay exact.
  kNearest,
  // Pixel (x, y) is the rounded mean of the 2 x 2 block (2x..2x+1,
  // 2y..2y+1) of the level above, per channel of the stored 8-bit values
  // (of the palette colours for an 8-bit source): no moire, no jagged lines.
  kAverage,
  // kNearest for a source with a palette (its values stay exact), kAverage
  // for every other: chosen once the source is open.
  kAuto,
};

// What kAuto comes to for a source of `mode`; any other choice as it is.
Resample ResampleFor(Resample choice, ColorMode mode);

// What to convert, and how. The window keeps one from one command to the
// next; its convert command sets the first four fields.
struct ConversionRequest {
  std::string sourcePath;
  std::string outputFolder;  // where the levels go; empty: the source's folder
  int32_t cellSize = 0;      // the entered cell size; 0 or below: one tile of the whole image
  Compression compressionKind = Compression::kJpeg;
  Resample resample = Resample::kNearest;
  RasterOptions raster;  // page, background
};

// One level file a conversion wrote.
struct LevelWritten {
  int32_t level = 0;  // from 1
  std::string path;
  LevelHeader header;
  int32_t tileCount = 0;
  uint64_t bytes = 0;  // the file's length
};

// What a conversion made.
struct ConversionResult {
  std::string outputFolder;  // absolute
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  ColorMode colorMode = ColorMode::kRgb24;
  std::vector<LevelWritten> levels;  // level 1 first
  std::string colorTablePath;        // empty when none was written (24-bit sources)
  std::string georefPath;            // georef.json; empty when the source has no georeference
  // What the user should hear of although the conversion went ahead:
  // damaged GeoTIFF keys or world files, which were left out.
  std::vector<std::string> warnings;
};

// How a conversion runs; the output does not depend on it.
struct ConversionOptions {
  int jobs = 0;                // tile encoding threads; 0: one per usable core
  TileCoderFactory makeCoder;  // empty: JPEG (other coders are for tests)
  // Another conversion into the same folder: wait for it (the host hears of
  // the wait), or fail at once.
  bool waitForFolder = true;
  // A folder whose source record names another source: replace its pyramid,
  // or refuse with OtherSourceError (source_record.h) before writing.
  bool replaceOtherSource = false;
  // For tests: called in the commit once its record is durable (0) and
  // after each file put in place (1, 2, ...).
  std::function<void(int step)> commitHook;
};

}  // namespace bmp2pyr
