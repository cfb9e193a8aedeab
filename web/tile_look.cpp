#include "web/tile_look.h"

#include <algorithm>

#include "platform/error.h"
#include "pyramid/pyramid_reader.h"

namespace bmp2pyr {
namespace {

// The traits of the first tile of `level` with a payload. The index says
// which tiles are empty, so only one payload is read.
std::optional<JpegTraits> FirstStoredTraits(const Pyramid& pyramid, const PyramidLevel& level) {
  if (!level.hasPixels()) return std::nullopt;
  for (int64_t i = 0; i < level.tileCount; ++i) {
    try {
      const Pyramid::PayloadPlace place = pyramid.LocatePayload(level, i);
      if (place.end == place.start) continue;
      std::vector<uint8_t> payload;
      pyramid.ReadTilePayload(level, i, payload);
      return ReadJpegTraits(payload);
    } catch (const Error&) {
      return std::nullopt;  // damaged: said when the tile itself is asked for
    }
  }
  return std::nullopt;
}

}  // namespace

JpegTraits WebLook::Of(int number) const {
  if (number < 1 || static_cast<size_t>(number) > levels.size()) return JpegTraits{};
  return levels[static_cast<size_t>(number - 1)];
}

WebLook LookOf(const Pyramid& pyramid, const WebPyramid& web, const WebLookRequest& request) {
  WebLook look;
  std::copy(std::begin(request.background), std::end(request.background), look.background);
  const int count = static_cast<int>(web.levels.size());
  std::vector<std::optional<JpegTraits>> found(static_cast<size_t>(count));
  for (int number = 1; number <= count; ++number) {
    if (const PyramidLevel* level = pyramid.FindLevel(number)) {
      found[static_cast<size_t>(number - 1)] = FirstStoredTraits(pyramid, *level);
    }
  }
  for (int number = 1; number <= count; ++number) {
    // The level's own, else the nearest level's, the finer first.
    std::optional<JpegTraits> traits;
    for (int step = 0; step < count && !traits; ++step) {
      for (const int other : {number - step, number + step}) {
        if (!traits && other >= 1 && other <= count) traits = found[static_cast<size_t>(other - 1)];
      }
    }
    JpegTraits chosen = traits.value_or(JpegTraits{});
    if (request.quality) chosen.quality = *request.quality;
    look.levels.push_back(chosen);
  }
  const PyramidLevel* first = pyramid.FindLevel(1);
  look.average = ResampleFor(request.resample, first ? first->header.colorMode
                                                     : ColorMode::kRgb24) == Resample::kAverage;
  return look;
}

}  // namespace bmp2pyr
