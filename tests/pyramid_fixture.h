#pragma once

// The one place where tests and benchmarks make a pyramid with the
// converter; everything else reads what it wrote.

#include <string>

#include "pyramid/build_pyramid.h"
#include "pyramid/level_header.h"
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

}  // namespace bmp2pyr::testing
