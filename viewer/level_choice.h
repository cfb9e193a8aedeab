#pragma once

#include <cstdint>
#include <vector>

namespace bmp2pyr::viewer {

// What the choice of a level looks at.
struct LevelChoice {
  int number = 0;
  int64_t scale = 1;   // full-resolution pixels a level pixel spans
  bool usable = true;  // false: never chosen (a level without a tile grid)
};

// The level to draw at `zoom` (screen pixels per full-resolution pixel): the
// most detailed usable level on which no more than two level pixels fall on
// a screen pixel (scale * zoom >= 1/2); when even the coarsest usable level
// has more, that one. 0 when no level is usable.
int ChooseLevel(const std::vector<LevelChoice>& levels, double zoom);

}  // namespace bmp2pyr::viewer
