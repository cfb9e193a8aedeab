#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pyramid/tile_encoder.h"

namespace bmp2pyr::testing {

// A conversion front end whose settings a test changes at chosen moments and
// which records every progress report.
struct TestHost : ConversionHost {
  std::string quality = "50";
  bool gray = false;
  std::vector<int32_t> progress;  // every TileEncoded value, in order
  std::vector<int32_t> levelTiles;
  std::function<void(TestHost&)> afterTile;
  int handedOut = 0;  // tiles handed to an encoder so far
  std::function<void(TestHost&)> beforeHandOut;

  // Asked once per tile, first of the two settings, as the tile is handed out.
  std::string QualityText() override {
    if (beforeHandOut) beforeHandOut(*this);
    ++handedOut;
    return quality;
  }
  bool IsGray() override { return gray; }
  void LevelStarted(int32_t, int32_t, int32_t tiles) override { levelTiles.push_back(tiles); }
  void TileEncoded(int32_t done) override {
    progress.push_back(done);
    if (afterTile) afterTile(*this);
  }
};

}  // namespace bmp2pyr::testing
