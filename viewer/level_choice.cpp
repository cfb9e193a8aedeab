#include "viewer/level_choice.h"

namespace bmp2pyr::viewer {

int ChooseLevel(const std::vector<LevelChoice>& levels, double zoom) {
  // A little slack, so that exactly two pixels a screen pixel after a run of
  // zoom steps is not pushed to the next level by rounding.
  constexpr double kMostLevelPixelsPerScreenPixel = 2.0 * (1 + 1e-9);
  const LevelChoice* best = nullptr;  // most detailed that is coarse enough
  const LevelChoice* coarsest = nullptr;
  for (const LevelChoice& l : levels) {
    if (!l.usable) continue;
    if (!coarsest || l.scale > coarsest->scale) coarsest = &l;
    const bool coarse_enough = 1.0 / (double(l.scale) * zoom) <= kMostLevelPixelsPerScreenPixel;
    if (coarse_enough && (!best || l.scale < best->scale)) best = &l;
  }
  if (best) return best->number;
  return coarsest ? coarsest->number : 0;
}

}  // namespace bmp2pyr::viewer
