// Drives the real pyrview widget on Qt's offscreen platform and times it:
//   pyrview_bench PYRAMID [RUNS]
//   pyrview_bench --memory PYRAMID
// 1. open and first full paint of a 1920 x 1080 view fitted to the window
//    (first paint: the overview stands in; full: every tile of the chosen
//    level drawn);
// 2. a paint at one-to-one at random places with a cold cache, until every
//    tile is drawn (2 decoding threads);
// 3. a scripted pan and zoom of 120 steps with a warm cache: the time of
//    each frame's paint;
// and, with --memory, in a process of its own: the peak RSS of a window
// that passes all of level 1 at 1:1 and 1:2, far more tiles than the cache
// holds.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "viewer/main_window.h"
#include "viewer/pyramid_view.h"

using bmp2pyr::viewer::PyramidView;

namespace {

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// Paints, then lets the view repaint itself as tiles arrive (as it does for
// a user) until every tile it wants is drawn; false after 30 s. The waits
// here sleep until an event comes, as an application's event loop does:
// processEvents with a time limit never sleeps, and a GUI thread spinning
// in it took a core from the decoders.
bool PaintUntilComplete(PyramidView& view) {
  QElapsedTimer limit;
  limit.start();
  view.repaint();
  while (!view.Complete()) {
    if (limit.elapsed() > 30000) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// A session of its own, as a user has it: the window, the pyramid opened,
// then all of level 1 passed at one-to-one and at half size, far more tiles
// than the cache holds.
int MeasureMemory(const QString& path) {
  bmp2pyr::viewer::MainWindow window;
  window.resize(1920, 1080 + 50);  // the view itself about 1920 x 1080
  window.show();
  QApplication::processEvents();
  const double before = PeakRssMiB();
  PyramidView& view = window.view();
  QSignalSpy checked(&view, &PyramidView::LevelsChecked);
  window.Open(path);
  if (!checked.wait(30000)) return 1;
  const QSizeF full = view.FullSize();
  for (const double zoom : {1.0, 0.5}) {
    view.SetZoom(zoom);
    const double w = view.width() / zoom, h = view.height() / zoom;
    for (double y = h / 2; y < full.height() + h / 2; y += h) {
      for (double x = w / 2; x < full.width() + w / 2; x += w) {
        view.CenterOn(QPointF(x, y));
        if (!PaintUntilComplete(view)) return 1;
      }
    }
  }
  std::printf(
      "memory: window shown %.1f MiB; after sweeping level 1 at 1:1 and 1:2 (%lld tiles "
      "decoded, cache %.1f MiB of %.0f MiB, its peak %.1f MiB): peak RSS %.1f MiB\n",
      before, static_cast<long long>(view.loader().decodedCount()),
      view.cache().bytes() / 1048576.0, view.cache().limit() / 1048576.0,
      view.cache().peakBytes() / 1048576.0, PeakRssMiB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bmp2pyr::viewer::UseOneMallocArena();  // as pyrview's main() does
  QApplication app(argc, argv);
  QApplication::setOrganizationName("bmp2pyr-bench");  // leaves the user's recent list alone
  if (argc < 2) {
    std::fprintf(stderr, "usage: pyrview_bench PYRAMID [RUNS] | pyrview_bench --memory PYRAMID\n");
    return 2;
  }
  if (std::string(argv[1]) == "--memory" && argc > 2) {
    return MeasureMemory(QString::fromLocal8Bit(argv[2]));
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  QTimer wake_up;  // so that a wait for events checks its time limit now and then
  wake_up.start(100);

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
    while (opened.isEmpty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
  while (checked.isEmpty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

  const Stats a = Of(first_paint), b = Of(full_paint), c = Of(cold), d = Of(frames);
  std::printf("open + first paint (fitted, 1920 x 1080): median %.1f ms, max %.1f ms (%d runs)\n",
              a.median, a.max, runs);
  std::printf(
      "open + first full paint (every tile of the level): median %.1f ms, max %.1f ms; runs:",
      b.median, b.max);
  for (const double ms : full_paint) std::printf(" %.1f", ms);
  std::printf(" ms\n");
  std::printf(
      "one-to-one, cold cache, %.0f tiles a paint: median %.1f ms, max %.1f ms (%zu places)\n",
      tiles_per_cold, c.median, c.max, cold.size());
  std::printf(
      "pan and zoom, warm cache, 120 frames: median %.2f ms, 90th percentile %.2f ms, max %.2f "
      "ms, %d frames over 16 ms, %d frames missing tiles\n",
      d.median, d.p90, d.max,
      int(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; })),
      incomplete);
  return 0;
}
