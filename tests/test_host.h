#pragma once

#include <functional>
#include <vector>

#include "pyramid/conversion_host.h"

namespace bmp2pyr::testing {

// A conversion front end whose settings a test changes at chosen moments and
// which records every progress report.
struct TestHost : ConversionHost {
  TileSettings settings;
  std::vector<TileProgress> reports;  // every TileEncoded, in order
  int64_t startedTiles = -1;          // from ConversionStarted
  std::function<void(TestHost&)> afterTile;
  int handedOut = 0;  // tiles handed to an encoder so far
  std::function<void(TestHost&)> beforeHandOut;

  // Asked once per tile, as the tile is handed out.
  TileSettings Settings() override {
    if (beforeHandOut) beforeHandOut(*this);
    ++handedOut;
    return settings;
  }
  void ConversionStarted(int32_t, int64_t tile_count) override { startedTiles = tile_count; }
  void TileEncoded(const TileProgress& progress) override {
    reports.push_back(progress);
    if (afterTile) afterTile(*this);
  }

  // The tilesDone values reported for one level, in order.
  std::vector<int32_t> ProgressOf(int32_t level) const {
    std::vector<int32_t> done;
    for (const TileProgress& p : reports)
      if (p.level == level) done.push_back(p.tilesDone);
    return done;
  }
};

}  // namespace bmp2pyr::testing
