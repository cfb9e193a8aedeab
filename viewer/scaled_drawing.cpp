#include "viewer/scaled_drawing.h"

namespace bmp2pyr::viewer {
namespace {

// Qt's raster engine hands a blend of 96 or more rows to its thread pool.
// For pictures of our size the hand-off costs more than the drawing: on a
// 2-core machine a view of scaled tiles 96 pixels or more high took two to
// four times as long to paint as one of tiles a pixel lower. So a taller
// picture is drawn in bands under a clip: each band still samples the whole
// picture, and the pixels come out the same.
constexpr int kRowsInOneBlend = 95;

}  // namespace

void DrawScaled(QPainter& painter, const QRect& target, const QImage& image, const QRect& area) {
  const bool clipped = painter.hasClipping();
  QRect drawn = target & area;
  if (clipped) drawn &= painter.clipBoundingRect().toAlignedRect();
  if (drawn.isEmpty()) return;
  if (drawn.height() <= kRowsInOneBlend || target.size() == image.size()) {
    painter.drawImage(target, image);
    return;
  }
  const int bands = (drawn.height() + kRowsInOneBlend - 1) / kRowsInOneBlend;
  for (int band = 0; band < bands; ++band) {
    const int top = drawn.top() + drawn.height() * band / bands;
    const int bottom = drawn.top() + drawn.height() * (band + 1) / bands;
    const QRect rows(drawn.left(), top, drawn.width(), bottom - top);
    if (clipped) {
      painter.save();
      painter.setClipRect(rows, Qt::IntersectClip);
      painter.drawImage(target, image);
      painter.restore();
    } else {
      painter.setClipRect(rows);
      painter.drawImage(target, image);
    }
  }
  if (!clipped) painter.setClipping(false);
}

}  // namespace bmp2pyr::viewer
