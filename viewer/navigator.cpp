/*
 * Draws the whole picture small in a corner of the view, frames the part in view, and turns clicks
 * into a new centre. Its geometry and contents come from the view, asked afresh at each paint. A
 * click calls the view's CenterOn, whose ViewChanged signal repaints the inset with the frame
 * moved.
 */
#include "viewer/navigator.h"

#include <QMouseEvent>
#include <QPainter>

#include "viewer/pyramid_view.h"
#include "viewer/scaled_drawing.h"

namespace bmp2pyr::viewer {

namespace {
constexpr int kLongSide = 200;
}

Navigator::Navigator(PyramidView* view) : QWidget(view), view_(view) {
  setCursor(Qt::PointingHandCursor);
  connect(view, &PyramidView::ViewChanged, this, qOverload<>(&Navigator::update));
}

// The longer side gets kLongSide: a 4000 x 1000 picture gives 200 x 50, and 204 x 54 with the
// frame. The minimum of 1 keeps a very thin picture from vanishing.
void Navigator::Place(const QRect& area) {
  const QSizeF full = view_->FullSize();
  QSize size(kLongSide, kLongSide * 3 / 4);
  if (!full.isEmpty()) {
    size = (full.width() >= full.height())
               ? QSize(kLongSide, std::max(1, int(kLongSide * full.height() / full.width())))
               : QSize(std::max(1, int(kLongSide * full.width() / full.height())), kLongSide);
  }
  size += QSize(4, 4);  // the frame
  // QRect::right() is the last pixel inside, hence the + 1: without it the inset would stop a
  // pixel short of the area's edge.
  setGeometry(QRect(QPoint(area.right() - size.width() + 1, area.top()), size));
}

QRectF Navigator::PictureRect() const { return QRectF(rect()).adjusted(2, 2, -2, -2); }

void Navigator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(20, 20, 20, 220));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF picture = PictureRect();
  DrawScaled(painter, picture.toRect(), view_->Overview(), rect());
  const QSizeF full = view_->FullSize();
  if (full.isEmpty()) return;
  const QRectF visible = view_->VisibleRect();
  const double sx = picture.width() / full.width(), sy = picture.height() / full.height();
  const QRectF frame(picture.left() + visible.left() * sx, picture.top() + visible.top() * sy,
                     visible.width() * sx, visible.height() * sy);
  painter.setClipRect(picture);
  painter.setPen(QPen(QColor(255, 70, 40), 2));
  painter.drawRect(frame.intersected(picture.adjusted(1, 1, -1, -1)));
}

// The inverse of the scaling in paintEvent. A point on the border or dragged outside the inset
// maps beyond the picture, and CenterOn clamps it.
void Navigator::CenterViewAt(QPointF inset_point) {
  const QRectF picture = PictureRect();
  const QSizeF full = view_->FullSize();
  if (full.isEmpty() || picture.isEmpty()) return;
  view_->CenterOn(QPointF((inset_point.x() - picture.left()) * full.width() / picture.width(),
                          (inset_point.y() - picture.top()) * full.height() / picture.height()));
}

void Navigator::mousePressEvent(QMouseEvent* event) { CenterViewAt(event->position()); }

void Navigator::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) CenterViewAt(event->position());
}

}  // namespace bmp2pyr::viewer
