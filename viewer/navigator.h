#pragma once

#include <QWidget>

namespace bmp2pyr::viewer {

class PyramidView;

// The overview inset: the whole picture with the view's visible part as a
// rectangle. A click or a drag in it centres the view there.
class Navigator : public QWidget {
  Q_OBJECT

 public:
  explicit Navigator(PyramidView* view);
  // Sizes the inset to the overview's proportions and puts it in the
  // top-right corner of `area` (the view's rectangle less a margin).
  void Place(const QRect& area);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QRectF PictureRect() const;  // where the overview is drawn in the inset
  void CenterViewAt(QPointF inset_point);
  PyramidView* view_;
};

}  // namespace bmp2pyr::viewer
