// Times a 1920 x 1080 frame of scaled 110 x 110 tiles, as pyrview paints a
// level, drawn by QPainter::drawImage and by DrawScaled (bands of rows), at
// a table of zooms; the two take turns, best of 7 each:
//   QT_QPA_PLATFORM=offscreen scaled_draw_bench
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "viewer/scaled_drawing.h"

namespace {

struct Placed {
  QRect target;
  const QImage* image;
};

// The tiles of a view at `zoom`, each a picture of its own as in the cache.
std::vector<Placed> Layout(double zoom, const std::vector<QImage>& tiles) {
  std::vector<Placed> placed;
  const double step = 110 * zoom;
  for (int row = 0; row * step < 1080; ++row) {
    for (int column = 0; column * step < 1920; ++column) {
      const QRect target(QPoint(int(column * step), int(row * step)),
                         QPoint(int((column + 1) * step) - 1, int((row + 1) * step) - 1));
      placed.push_back({target, &tiles[placed.size() % tiles.size()]});
    }
  }
  return placed;
}

double Paint(QImage& frame, const std::vector<Placed>& placed, bool banded) {
  QElapsedTimer timer;
  timer.start();
  QPainter painter(&frame);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const Placed& p : placed) {
    if (banded) {
      bmp2pyr::viewer::DrawScaled(painter, p.target, *p.image, frame.rect());
    } else {
      painter.drawImage(p.target, *p.image);
    }
  }
  painter.end();
  return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  std::vector<QImage> tiles;
  for (int i = 0; i < 256; ++i) {
    QImage tile(110, 110, QImage::Format_RGB32);
    for (int y = 0; y < 110; ++y) {
      for (int x = 0; x < 110; ++x) tile.setPixel(x, y, qRgb(x * 2, y * 2, (x + y + i) % 256));
    }
    tiles.push_back(tile);
  }
  QImage whole(1920, 1080, QImage::Format_RGB32), banded = whole;
  std::printf("zoom  tiles  drawImage  DrawScaled  (ms, best of 7)\n");
  for (const double zoom : {0.6, 0.75, 0.85, 0.88, 0.9, 0.95, 0.99, 1.01, 1.2, 1.5, 1.99}) {
    const std::vector<Placed> placed = Layout(zoom, tiles);
    double best_whole = 1e9, best_banded = 1e9;
    for (int round = 0; round < 7; ++round) {
      best_whole = std::min(best_whole, Paint(whole, placed, false));
      best_banded = std::min(best_banded, Paint(banded, placed, true));
    }
    std::printf("%.2f  %5zu  %9.2f  %10.2f%s\n", zoom, placed.size(), best_whole, best_banded,
                whole == banded ? "" : "  (pictures differ)");
  }
  return 0;
}
