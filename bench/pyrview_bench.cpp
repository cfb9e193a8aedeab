// Drives the real pyrview widget on Qt's offscreen platform and times it:
//   pyrview_bench PYRAMID [RUNS]
// 1. open and first full paint of a 1920 x 1080 view fitted to the window
//    (first paint: the overview stands in; full: every tile of the chosen
//    level drawn);
// 2. a paint at one-to-one at random places with a cold cache, until every
//    tile is drawn (2 decoding threads);
// 3. a scripted pan and zoom of 120 steps with a warm cache: the time of
//    each frame's paint;
// 4. peak RSS after a one-to-one sweep over all of level 1, which passes
//    far more tiles than the cache holds.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "viewer/pyramid_view.h"

using bmp2pyr::viewer::PyramidView;

namespace {

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Paints, then lets the view repaint itself as tiles arrive (as it does for
// a user) until every tile it wants is drawn; false after 30 s.
bool PaintUntilComplete(PyramidView& view) {
  QElapsedTimer limit;
  limit.start();
  view.repaint();
  while (!view.Complete()) {
    if (limit.elapsed() > 30000) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

struct Stats {
  double median, p90, max;
};
Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: pyrview_bench PYRAMID [RUNS]\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  // 1. Open and first paint, a fresh view each run (the page cache is warm).
  std::vector<double> first_paint, full_paint;
  for (int run = 0; run < runs; ++run) {
    PyramidView view;
    view.resize(1920, 1080);
    view.show();
    QApplication::processEvents();
    QSignalSpy opened(&view, &PyramidView::Opened);
    QElapsedTimer t;
    t.start();
    view.Open(path);
    while (opened.isEmpty()) QApplication::processEvents(QEventLoop::AllEvents, 1);
    view.repaint();
    first_paint.push_back(Ms(t));
    if (!view.pyramid() || !PaintUntilComplete(view)) {
      std::fprintf(stderr, "pyrview_bench: %s\n", qPrintable(view.Message()));
      return 1;
    }
    full_paint.push_back(Ms(t));
    if (run == 0) {
      std::printf("pyramid %s: %.0f x %.0f, fitted view shows level %d\n", qPrintable(path),
                  view.FullSize().width(), view.FullSize().height(), view.ShownLevel());
    }
  }

  PyramidView view;
  view.resize(1920, 1080);
  view.show();
  QSignalSpy opened(&view, &PyramidView::Opened);
  QSignalSpy checked(&view, &PyramidView::LevelsChecked);
  view.Open(path);
  while (checked.isEmpty()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const QSizeF full = view.FullSize();

  // 2. Cold cache at one-to-one.
  std::mt19937 random(11);
  std::vector<double> cold;
  qint64 tiles_before = view.loader().decodedCount();
  for (int run = 0; run < std::max(runs, 10); ++run) {
    view.SetZoom(1);
    view.CenterOn(QPointF(std::uniform_real_distribution<>(960, full.width() - 960)(random),
                          std::uniform_real_distribution<>(540, full.height() - 540)(random)));
    view.cache().Clear();
    QElapsedTimer t;
    t.start();
    if (!PaintUntilComplete(view)) return 1;
    cold.push_back(Ms(t));
  }
  const double tiles_per_cold =
      double(view.loader().decodedCount() - tiles_before) / double(cold.size());

  // 3. Pan and zoom: 120 steps, once to fill the cache, then timed.
  auto step = [&](int i) {
    if (i == 0) {
      view.SetZoom(0.6);
      view.CenterOn(QPointF(full.width() * 0.3, full.height() * 0.4));
    } else if (i % 30 < 15) {
      view.PanBy(QPointF(-23, 11));
    } else {
      view.ZoomBy(i % 30 < 22 ? 1.06 : 1 / 1.06, QPointF(700 + i, 400));
    }
  };
  for (int i = 0; i < 120; ++i) {
    step(i);
    if (!PaintUntilComplete(view)) return 1;
  }
  std::vector<double> frames;
  int incomplete = 0;
  for (int i = 0; i < 120; ++i) {
    step(i);
    QElapsedTimer t;
    t.start();
    view.repaint();
    frames.push_back(Ms(t));
    incomplete += view.Complete() ? 0 : 1;
    QApplication::processEvents();
  }

  // 4. A sweep over all of level 1 at one-to-one.
  view.SetZoom(1);
  for (double y = 540; y < full.height(); y += 1080) {
    for (double x = 960; x < full.width(); x += 1920) {
      view.CenterOn(QPointF(x, y));
      if (!PaintUntilComplete(view)) return 1;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  const Stats a = Of(first_paint), b = Of(full_paint), c = Of(cold), d = Of(frames);
  std::printf("open + first paint (fitted, 1920 x 1080): median %.1f ms, max %.1f ms (%d runs)\n",
              a.median, a.max, runs);
  std::printf("open + first full paint (every tile of the level): median %.1f ms, max %.1f ms\n",
              b.median, b.max);
  std::printf(
      "one-to-one, cold cache, %.0f tiles a paint: median %.1f ms, max %.1f ms (%zu places)\n",
      tiles_per_cold, c.median, c.max, cold.size());
  std::printf(
      "pan and zoom, warm cache, 120 frames: median %.2f ms, 90th percentile %.2f ms, max %.2f "
      "ms, %d frames over 16 ms, %d frames missing tiles\n",
      d.median, d.p90, d.max,
      int(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; })),
      incomplete);
  std::printf(
      "cache after the level 1 sweep: %.1f MiB (bound %.0f MiB, peak %.1f MiB), %lld tiles "
      "decoded in all\n",
      view.cache().bytes() / 1048576.0, view.cache().limit() / 1048576.0,
      view.cache().peakBytes() / 1048576.0, static_cast<long long>(view.loader().decodedCount()));
  std::printf("peak RSS: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
