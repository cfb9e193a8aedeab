#pragma once

// The one place where tests and benchmarks make a pyramid with the
// converter; everything else reads what it wrote.

#include <string>

#include "platform/error.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/level_format.h"
#include "tests/bmp_fixture.h"
#include "tests/test_host.h"

namespace bmp2pyr::testing {

// Writes `recipe` as <folder>/src.bmp and converts it into <folder>/pyr with
// quality 50; returns the pyramid's folder.
inline std::string MakePyramid(const std::string& folder, const BmpRecipe& recipe, int32_t cell,
                               bool gray = false, Compression compression = Compression::kJpeg) {
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/src.bmp", MakeBmp(recipe));
  ConversionRequest request;
  request.sourcePath = folder + "/src.bmp";
  request.outputFolder = folder + "/pyr";
  request.cellSize = cell;
  request.compressionKind = compression;
  TestHost host;
  host.settings.gray = gray;
  BuildPyramid(request, host);
  return request.outputFolder;
}

// Converts `source` into the folder `out` with tiles of `cell` pixels and
// returns the message of the Error it fails with, or "" when it converts.
inline std::string ConversionError(const std::string& source, const std::string& out,
                                   int32_t cell) {
  ConversionRequest request;
  request.sourcePath = source;
  request.outputFolder = out;
  request.cellSize = cell;
  TestHost host;
  try {
    BuildPyramid(request, host);
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

}  // namespace bmp2pyr::testing
