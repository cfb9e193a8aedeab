#include "viewer/worker_tasks.h"

#include "platform/error.h"

namespace bmp2pyr::viewer {
namespace {

// A pyramid folder without the converter's last level could make the
// coarsest level large; past this it is not composed whole.
constexpr int64_t kMaxOverviewPixels = int64_t{4096} * 4096;

}  // namespace

OpenedPyramid OpenForViewing(const QString& path) {
  OpenedPyramid result;
  try {
    result.pyramid =
        std::make_shared<const Pyramid>(Pyramid::Open(path.toStdString(), InspectDepth::kIndex));
  } catch (const Error& e) {
    result.error = QString::fromStdString(e.what());
    return result;
  }
  const auto& levels = result.pyramid->levels();
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (!it->valid() || !it->hasPixels() || it->width() <= 0 || it->height() <= 0 ||
        int64_t{it->width()} * it->height() > kMaxOverviewPixels) {
      continue;
    }
    try {
      RgbImage rgb;
      ComposeRegion(*result.pyramid, *it, {0, 0, it->width(), it->height()}, rgb);
      result.overview = ToQImage(rgb);
      result.overviewLevel = it->number;
      return result;
    } catch (const Error& e) {
      result.overviewError = QString::fromStdString(e.what());  // on to the next level
    }
  }
  return result;
}

std::vector<std::string> CheckLevelFile(const std::string& path) {
  try {
    return InspectLevelFile(path).problems;
  } catch (const Error& e) {
    return {e.what()};
  }
}

QImage ToQImage(const RgbImage& rgb) {
  QImage image(rgb.width, rgb.height, QImage::Format_RGB32);
  for (int32_t y = 0; y < rgb.height; ++y) {
    const uint8_t* from = rgb.Row(y);
    auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < rgb.width; ++x, from += 3) to[x] = qRgb(from[0], from[1], from[2]);
  }
  return image;
}

}  // namespace bmp2pyr::viewer
