#pragma once

// The one place where tests and benchmarks make a pyramid with the
// converter; everything else reads what it wrote.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Converts with `convert(folder, jobs)`, which gives an error's message or
// "", into <out_prefix>-<jobs> for 1 to 4 jobs. Returns "" when every run
// succeeded and wrote the files of the one-job run (at least two levels),
// else what went wrong first.
inline std::string DifferenceAcrossJobs(
    const std::string& out_prefix,
    const std::function<std::string(const std::string& folder, int jobs)>& convert) {
  std::map<std::string, std::vector<uint8_t>> first;
  for (const int jobs : {1, 2, 3, 4}) {
    const std::string out = out_prefix + "-" + std::to_string(jobs);
    const std::string error = convert(out, jobs);
    if (!error.empty()) return "jobs " + std::to_string(jobs) + ": " + error;
    const auto files = Snapshot(out);
    if (jobs == 1) {
      if (files.size() < 3) return "fewer than two levels";
      first = files;
    } else if (files != first) {
      return "jobs " + std::to_string(jobs) + ": other files than with one job";
    }
  }
  return {};
}

// Converts `source` into the folder `out` with tiles of `cell` pixels and
// `jobs` encoding threads (0: one per usable core), and returns the message
// of the Error it fails with, or "" when it converts.
inline std::string ConversionError(const std::string& source, const std::string& out, int32_t cell,
                                   int jobs = 0) {
  ConversionRequest request;
  request.sourcePath = source;
  request.outputFolder = out;
  request.cellSize = cell;
  TestHost host;
  ConversionOptions options;
  options.jobs = jobs;
  try {
    BuildPyramid(request, host, options);
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

// A level file of one tile of `width` x `height` pixels whose payload is a
// JPEG frame header claiming that size, a comment and EOI: no scan, so
// nothing to decode, yet its first and last bytes look whole. 112 bytes for
// a jpeg level (1 more for select, its tile kind).
inline std::vector<uint8_t> JpegBombLevel(int32_t width, int32_t height,
                                          Compression compression = Compression::kJpeg) {
  const auto hi = [](int32_t v) { return static_cast<uint8_t>(v >> 8); };
  const auto lo = [](int32_t v) { return static_cast<uint8_t>(v); };
  // SOI; SOF0 of 3 components; a comment of 59 bytes; EOI: 86 bytes.
  std::vector<uint8_t> payload{
      0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8,    hi(height), lo(height), hi(width), lo(width), 3, 1,
      0x22, 0,    2,    0x11, 1, 3,  0x11, 1,          0xFF,       0xFE,      0,         61};
  payload.resize(payload.size() + 59, 'x');
  payload.insert(payload.end(), {0xFF, 0xD9});
  LevelHeader h;
  h.levelWidth = width;
  h.levelHeight = height;
  h.tileEdge = static_cast<uint16_t>(std::max(width, height));
  h.compression = compression;
  h.dataStart = LevelDataStart(1, compression);
  const auto head = h.Encode();
  std::vector<uint8_t> bytes(head.begin(), head.end());
  const int32_t end = h.dataStart + static_cast<int32_t>(payload.size());
  const std::vector<uint8_t> index = EncodeTileIndex(std::span(&end, 1));
  bytes.insert(bytes.end(), index.begin(), index.end());
  bytes.resize(static_cast<size_t>(h.dataStart), kJpegTileKind);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace bmp2pyr::testing
