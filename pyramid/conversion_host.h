#pragma once

#include <cstdint>
#include <string>

namespace bmp2pyr {

// The settings a tile is encoded with.
struct TileSettings {
  int quality = 50;  // passed to libjpeg as it is (it takes <= 0 as 1, > 100 as 100)
  bool gray = false;
};

// Where a conversion stands after one more tile was written.
struct TileProgress {
  int32_t level = 0;      // the level of the tile just written, from 1
  int32_t tilesDone = 0;  // tiles written in that level, in row-major order
  // The lowest-numbered level not complete yet (the last level once all
  // are), and its tiles written and in all.
  int32_t frontLevel = 0;
  int32_t frontTilesDone = 0;
  int32_t frontTileCount = 0;
  int32_t levelCount = 0;
  int64_t allTilesDone = 0;  // over all levels
  int64_t allTileCount = 0;
};

// What a conversion reads from and reports to its front end (the window or
// pyrtool). All calls come from the thread that runs the conversion; an
// Error thrown from one stops the conversion, which then undoes its output.
class ConversionHost {
 public:
  virtual ~ConversionHost() = default;

  // Asked for every tile as it is handed to an encoder, so a change the user
  // makes during a conversion applies to the tiles handed out after it.
  virtual TileSettings Settings() = 0;

  // The pass begins: the number of levels and of tiles to encode in all
  // (0 for kinds that encode nothing).
  virtual void ConversionStarted(int32_t level_count, int64_t tile_count) = 0;

  // A tile has been encoded and written. Levels are written side by side,
  // so reports of several levels interleave; each level's come in
  // row-major order.
  virtual void TileEncoded(const TileProgress& progress) = 0;

  // Another conversion is writing into the output folder: called about
  // every 50 ms until it is done, before anything is written. May throw to
  // give up.
  virtual void WaitingForOutputFolder(const std::string& folder) { (void)folder; }
};

}  // namespace bmp2pyr
