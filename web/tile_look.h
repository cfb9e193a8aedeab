#pragma once

// How a derived web tile looks: one rule for a pyramid, which pyrtool serve
// and every export use alike, so that a tile has the same pixels and bytes
// wherever it is asked for.
//
// - Quality and colour components: those of the stored tiles its pixels
//   come from, so that it looks like its neighbours: the first tile with a
//   payload of that level, read from its quantisation table (exact for
//   tiles this converter wrote). A level with no such tile takes the
//   nearest level that has one, the finer first; a pyramid without any
//   (lzw, rle) 75 in colour. A quality the user gives replaces them all.
//   Levels may differ: the window lets the quality change during a run.
// - Background: the colour of pixels no level holds (the padding of XYZ
//   edge tiles, tiles stored without pixels): white unless the user gives
//   another, as a conversion composites alpha onto white.
// - Halving (Deep Zoom's levels below our last): as the pyramid was made.
//   The level files do not record how, so the request says, else the
//   converter's own default for the colour mode.

#include <cstdint>
#include <optional>
#include <vector>

#include "pyramid/conversion.h"
#include "pyramid/jpeg_traits.h"
#include "web/tiles.h"

namespace bmp2pyr {

class Pyramid;

// What a user may choose of the look.
struct WebLookRequest {
  uint8_t background[3] = {255, 255, 255};
  std::optional<int> quality;  // 1..100; default: the stored tiles'
  Resample resample = Resample::kAuto;
};

struct WebLook {
  uint8_t background[3] = {255, 255, 255};  // R, G, B
  bool average = true;                      // halving: 2 x 2 mean, else the top-left pixel
  std::vector<JpegTraits> levels;           // [0] for tiles made from level 1's pixels

  // The encoding of tiles made from level `number`'s pixels; 75 in colour
  // for a level it does not know.
  JpegTraits Of(int number) const;
};

// The look of `web`'s derived tiles. Reads one stored tile of each level
// (a tile that cannot be read counts as none).
WebLook LookOf(const Pyramid& pyramid, const WebPyramid& web, const WebLookRequest& request);

}  // namespace bmp2pyr
