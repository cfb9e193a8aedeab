#include "viewer/worker_tasks.h"

#include <QRegularExpression>

#include "platform/error.h"
#include "raster/open_raster.h"

namespace bmp2pyr::viewer {
namespace {

// A pyramid folder without the converter's last level could make the
// coarsest level large; past this it is not composed whole.
constexpr int64_t kMaxOverviewPixels = int64_t{4096} * 4096;

// `path` as one shell word, for a command the user may paste.
QString ShellWord(const QString& path) {
  static const QRegularExpression plain("^[A-Za-z0-9_./,:+@%=-]+$");
  if (plain.match(path).hasMatch()) return path;
  return "'" + QString(path).replace("'", "'\\''") + "'";
}

}  // namespace

QString NotAPyramid(const QString& path) {
  // A level file starts with its own magic, so no level is taken for an
  // image here.
  if (RasterFormatOfFile(path.toStdString()) == RasterFormat::kUnknown) return {};
  return QObject::tr(
             "%1 is an image, not a pyramid. Make a pyramid of it with:\n"
             "pyrtool convert %2")
      .arg(path, ShellWord(path));
}

OpenedPyramid OpenForViewing(const QString& path) {
  OpenedPyramid result;
  result.error = NotAPyramid(path);
  if (!result.error.isEmpty()) return result;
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
