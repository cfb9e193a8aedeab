/*
 * Paints the window's small pictures in code with QPainter. Each public function passes a drawing
 * lambda to one shared helper, which runs it once per resolution on a transparent pixmap and
 * collects the results in a QIcon. The lambdas work in one fixed grid of 16 by 16 units and keep
 * no state between runs, so both resolutions show the same shapes.
 */
#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace bmp2pyr::app {
namespace {

// The lambdas' coordinates are written for a side of 16; changing this alone resizes the canvas,
// not the shapes.
constexpr int kSize = 16;

template <typename Draw>
QIcon Picture(Draw draw) {
  QIcon icon;
  // Two resolutions so that the picture stays sharp on a scaled screen.
  for (const int scale : {1, 2}) {
    QPixmap pixmap(kSize * scale, kSize * scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At scale 2 the point (14.5, 3.5) lands on (29, 7) of the 32 x 32 pixmap, so draw need not
    // know the resolution.
    p.scale(scale, scale);
    draw(p);
    // Painting ends here so that the icon receives a pixmap with no painter active on it.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon OpenFolderIcon() {
  return Picture([](QPainter& p) {
    const QColor outline(120, 80, 0);
    p.setPen(QPen(outline, 1));
    // The back of the folder with its tab.
    QPainterPath back;
    // Coordinates ending in .5 centre the 1-unit pen on a pixel, which keeps straight edges crisp
    // at scale 1.
    back.moveTo(1.5, 13.5);
    back.lineTo(1.5, 3.5);
    back.lineTo(5.5, 3.5);
    back.lineTo(6.5, 4.5);
    back.lineTo(12.5, 4.5);
    back.lineTo(12.5, 7.5);
    p.setBrush(QColor(230, 180, 60));
    // The path is left open: the fill closes it implicitly, no outline runs along the diagonal,
    // and the flap drawn next covers that edge.
    p.drawPath(back);
    // The open front flap, tilted forward.
    QPolygonF front;
    front << QPointF(1.5, 13.5) << QPointF(4.5, 7.5) << QPointF(15.0, 7.5) << QPointF(12.0, 13.5);
    p.setBrush(QColor(250, 215, 110));
    p.drawPolygon(front);
  });
}

QIcon ClosedFolderIcon() {
  return Picture([](QPainter& p) {
    p.setPen(QPen(QColor(120, 80, 0), 1));
    p.setBrush(QColor(240, 200, 90));
    QPainterPath folder;
    folder.moveTo(1.5, 13.5);
    folder.lineTo(1.5, 3.5);
    folder.lineTo(5.5, 3.5);
    folder.lineTo(6.5, 4.5);
    folder.lineTo(14.5, 4.5);
    folder.lineTo(14.5, 13.5);
    folder.closeSubpath();
    p.drawPath(folder);
    p.drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
  });
}

QIcon DisketteIcon() {
  return Picture([](QPainter& p) {
    p.setPen(QPen(QColor(20, 30, 80), 1));
    p.setBrush(QColor(40, 70, 160));
    QPainterPath body;  // square with the cut corner at the top right
    body.moveTo(1.5, 1.5);
    body.lineTo(12.5, 1.5);
    body.lineTo(14.5, 3.5);
    body.lineTo(14.5, 14.5);
    body.lineTo(1.5, 14.5);
    body.closeSubpath();
    p.drawPath(body);
    // Shutter and label are filled without an outline; the label's lines need a pen again, set
    // below.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 205, 215));  // metal shutter
    p.drawRect(QRectF(4.5, 2, 6, 4.5));
    p.setBrush(QColor(40, 70, 160));
    p.drawRect(QRectF(8, 2.5, 1.5, 3));
    p.setBrush(Qt::white);  // label
    p.drawRect(QRectF(3.5, 8.5, 9, 5.5));
    p.setPen(QPen(QColor(150, 150, 170), 0.6));
    p.drawLine(QPointF(4.5, 10.5), QPointF(11.5, 10.5));
    p.drawLine(QPointF(4.5, 12.2), QPointF(11.5, 12.2));
  });
}

QIcon ConvertIcon() {
  return Picture([](QPainter& p) {
    QPolygonF triangle;
    triangle << QPointF(4, 2) << QPointF(14, 8) << QPointF(4, 14);
    p.setPen(QPen(QColor(0, 100, 0), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0, 170, 0));
    p.drawPolygon(triangle);
  });
}

}  // namespace bmp2pyr::app
