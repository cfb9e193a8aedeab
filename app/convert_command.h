#pragma once

#include <cstdint>
#include <string>

#include "dataset/model.h"
#include "pyramid/conversion.h"

namespace bmp2pyr::app {

// The texts of the main window's boxes at the moment of the convert command.
struct ConvertTexts {
  std::string edit2;      // input path
  std::string edit3;      // output folder
  std::string edit1;      // cell size
  std::string comboBox1;  // compression choice
  std::string comboBox2;  // resample choice
};

// The two kinds of work the convert command hands over to. The window runs
// the real ones; tests substitute fakes to see which ran and with what.
class ConvertTarget {
 public:
  virtual ~ConvertTarget() = default;
  virtual void RunBitmapConversion(const ConversionRequest& request) = 0;
  virtual void LoadDataset(const std::string& folder) = 0;
};

// The folder of `path` as FolderOfPath cuts it, except that a path without
// '/' throws Error "Range check error", the message the window has always
// shown for it.
std::string WindowFolderOfPath(const std::string& path);

// The JPEG quality of the quality box's text: the number read from it
// (leading integer, 0 without digits), low 8 bits ("300" gives 44, "-1"
// gives 255).
int QualityFromText(const std::string& text);

// The convert command apart from the widgets. An empty edit2 ends it at once
// (state.sourcePath becomes empty, nothing else changes) and it returns
// false. Otherwise it captures sourcePath, outputFolder, cellSize (leading
// integer, saturating) and, on an exact match only, compressionKind and
// resample ("nearest", "average"), in that order; then a path ending in 'p'
// or 'P', or naming a file whose content is a raster image (BMP, TIFF, PNG,
// JPEG), runs the bitmap conversion. Any other path that names nothing throws
// Error "PATH: cannot open: No such file or directory" unless it ends in
// ".dat" (either case); the rest run the dataset readers on the path's
// folder. Returns true when that
// work returned: the caller then shows its completion label. Errors (Error
// "Range check error" for a path without '/' whose folder is needed: a
// dataset's, or a bitmap's with no output folder given; else whatever the
// work throws) propagate to the caller.
bool RunConvertCommand(const ConvertTexts& texts, ConversionRequest& state, ConvertTarget& target);

}  // namespace bmp2pyr::app
