// Draws pyrview at work into a PNG, for the README:
//   pyrview_screenshot OUT.png PYRAMID
// Run with QT_QPA_PLATFORM=offscreen (see screenshot.sh): the window is
// opened on the pyramid, zoomed in on a point with the tile grid on, and
// drawn once every tile it shows is decoded.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <cstdio>

#include "viewer/main_window.h"

namespace {

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName("bmp2pyr-screenshot");  // leaves the user's recent list alone
  QApplication::setApplicationName("pyrview");
  if (argc != 3) {
    std::fprintf(stderr, "usage: pyrview_screenshot OUT.png PYRAMID\n");
    return 2;
  }
  bmp2pyr::viewer::MainWindow window;
  window.resize(960, 640);
  window.show();
  bool checked = false;
  QObject::connect(&window.view(), &bmp2pyr::viewer::PyramidView::LevelsChecked,
                   [&checked] { checked = true; });
  window.Open(QString::fromLocal8Bit(argv[2]));
  auto& view = window.view();
  if (!WaitFor([&] { return checked && view.pyramid(); })) {
    std::fprintf(stderr, "pyrview_screenshot: %s\n", qPrintable(view.Message()));
    return 1;
  }
  view.SetZoom(0.7);
  view.CenterOn(QPointF(view.FullSize().width() * 0.4, view.FullSize().height() * 0.45));
  view.SetTileGridVisible(true);
  // A cursor position for the status bar.
  QMouseEvent move(QEvent::MouseMove, QPointF(480, 300), view.mapToGlobal(QPointF(480, 300)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  WaitFor([&] {
    view.repaint();
    return view.Complete();
  });
  QApplication::sendEvent(&view, &move);
  QApplication::processEvents();

  constexpr int kTitle = 22;
  const QPixmap client = window.grab();
  QPixmap framed(client.width() + 2, client.height() + kTitle + 1);
  framed.fill(QColor(90, 100, 120));
  QPainter p(&framed);
  p.setPen(Qt::white);
  QFont font = window.font();
  font.setBold(true);
  font.setPixelSize(12);
  p.setFont(font);
  p.drawText(QRect(8, 0, framed.width() - 16, kTitle), Qt::AlignVCenter, window.windowTitle());
  p.drawPixmap(1, kTitle, client);
  p.end();
  return framed.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
