// pyrview driven on the offscreen platform: what it draws against what
// pyrtool extract writes, the level it chooses, the cache bound, which tiles
// it asks for and when, dropped requests, and damaged, empty and pixel-less
// pyramids.
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pyramid/level_inspector.h"
#include "tests/bmp_fixture.h"
#include "tests/pyramid_fixture.h"
#include "viewer/level_choice.h"
#include "viewer/main_window.h"
#include "viewer/scaled_drawing.h"

using bmp2pyr::testing::BmpRecipe;
using bmp2pyr::testing::Rgb;
using bmp2pyr::testing::TempFolder;
using namespace bmp2pyr::viewer;

namespace {

// 600 x 450 with cell 30: levels of 600 x 450, 300 x 225, 150 x 112 (grids
// of 30 pixels) and a last level of one tile.
BmpRecipe Source() {
  BmpRecipe r{.width = 600, .height = 450};
  r.color = [](int32_t x, int32_t y) {
    return Rgb{uint8_t(x * 255 / 600), uint8_t(y * 255 / 450),
               uint8_t(128 + 100 * std::sin((x - 2 * y) / 60.0))};
  };
  return r;
}

QImage Extract(const QString& folder, int level, const QRect& r, const QString& out) {
  QProcess tool;
  tool.start(
      PYRTOOL_PATH,
      {"extract", folder, "--level", QString::number(level), "--region",
       QString("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()), "--out", out});
  tool.waitForFinished();
  if (tool.exitCode() != 0) qWarning() << tool.readAllStandardError();
  return QImage(out).convertToFormat(QImage::Format_RGB32);
}

struct Difference {
  double mean = 0;
  int max = 0;
};
Difference Compare(const QImage& a, const QImage& b) {
  Difference d;
  if (a.size() != b.size()) return {1e9, 255};
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (const int diff : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
        sum += std::abs(diff);
        d.max = std::max(d.max, std::abs(diff));
      }
    }
  }
  d.mean = sum / (3.0 * a.width() * a.height());
  return d;
}

// Paints until every tile the view wants is decoded and drawn.
bool WaitUntilComplete(PyramidView& view) {
  return QTest::qWaitFor(
      [&view] {
        view.repaint();
        return view.Complete();
      },
      20000);
}

}  // namespace

class PyrviewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCoreApplication::setOrganizationName("bmp2pyr-test");  // a settings file of its own
    folder_ = QString::fromStdString(bmp2pyr::testing::MakePyramid(dir_.path(), Source(), 30));
  }

  // The view at one-to-one and at two fitted sizes against pyrtool extract
  // of the same rectangle of the level the view chose (scaled alike for the
  // fitted views).
  void drawsWhatExtractWrites_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("zoom");  // 0: fitted
    QTest::addColumn<QPointF>("center");
    QTest::addColumn<int>("level");
    QTest::addColumn<QRect>("region");  // in the level's pixels
    QTest::addColumn<double>("meanLimit");
    QTest::newRow("one to one") << QSize(320, 240) << 1.0 << QPointF(301, 203) << 1
                                << QRect(141, 83, 320, 240) << 0.01;
    QTest::newRow("fit, level 1") << QSize(400, 300) << 0.0 << QPointF() << 1
                                  << QRect(0, 0, 600, 450) << 3.0;
    QTest::newRow("fit, level 2") << QSize(200, 150) << 0.0 << QPointF() << 2
                                  << QRect(0, 0, 300, 225) << 3.0;
  }
  void drawsWhatExtractWrites() {
    QFETCH(QSize, size);
    QFETCH(double, zoom);
    QFETCH(QPointF, center);
    QFETCH(int, level);
    QFETCH(QRect, region);
    QFETCH(double, meanLimit);
    PyramidView view;
    view.SetOverviewVisible(false);
    view.resize(size);
    view.show();
    QSignalSpy opened(&view, &PyramidView::Opened);
    view.Open(folder_);
    QVERIFY(opened.wait(10000));
    if (zoom > 0) {
      view.SetZoom(zoom);
      view.CenterOn(center);
    }
    QCOMPARE(view.ShownLevel(), level);
    QVERIFY(WaitUntilComplete(view));
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage want = Extract(folder_, level, region, QString::fromStdString(dir_ / "want.png"));
    QVERIFY(!want.isNull());
    if (want.size() != size)
      want = want.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const Difference d = Compare(shown, want);
    QVERIFY2(d.mean <= meanLimit, qPrintable(QString("mean difference %1").arg(d.mean)));
    QVERIFY2(d.max <= (zoom > 0 ? 0 : 64), qPrintable(QString("largest difference %1").arg(d.max)));
  }

  // A picture drawn in bands of rows comes out as one drawn whole, with or
  // without a clip, stretched or shrunk, and partly outside what is painted.
  void drawsScaledInBandsAsInOne_data() {
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QRegion>("clip");  // empty: none
    const QRegion none;
    const QRegion notch = QRegion(0, 0, 300, 260) - QRegion(40, 90, 100, 120);
    QTest::newRow("stretched") << QRect(7, 3, 240, 250) << none;
    QTest::newRow("shrunk a little") << QRect(20, 10, 99, 97) << none;
    QTest::newRow("partly outside") << QRect(-50, 150, 260, 400) << none;
    QTest::newRow("under a clip") << QRect(7, 3, 240, 250) << notch;
    QTest::newRow("wholly clipped") << QRect(7, 3, 240, 250) << QRegion(270, 0, 30, 30);
  }
  void drawsScaledInBandsAsInOne() {
    QFETCH(QRect, target);
    QFETCH(QRegion, clip);
    QImage picture(110, 110, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        picture.setPixel(x, y, qRgb(x * 2, y * 2, (x * 7 + y * 13) % 256));
      }
    }
    QImage whole(300, 260, QImage::Format_RGB32), banded = whole;
    whole.fill(Qt::black);
    banded.fill(Qt::black);
    {
      QPainter painter(&whole);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      if (!clip.isEmpty()) painter.setClipRegion(clip);
      painter.drawImage(target, picture);
    }
    QPainter painter(&banded);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!clip.isEmpty()) painter.setClipRegion(clip);
    DrawScaled(painter, target, picture, banded.rect());
    QCOMPARE(painter.hasClipping(), !clip.isEmpty());
    if (!clip.isEmpty()) QCOMPARE(painter.clipRegion(), clip);
    painter.end();
    QCOMPARE(Compare(banded, whole).max, 0);
  }

  // The wheel zooms around the cursor, a drag moves the picture with the
  // mouse, and the keys 1 and 0 go to one-to-one and back to the fit.
  void wheelDragAndKeys() {
    PyramidView view;
    view.resize(400, 300);
    view.show();
    QSignalSpy opened(&view, &PyramidView::Opened);
    view.Open(folder_);
    QVERIFY(opened.wait(10000));
    const double fit = view.zoom();
    QCOMPARE(fit, 400.0 / 600);

    const QPointF cursor(100, 70);
    const QPointF under = view.ToFull(cursor);
    QWheelEvent wheel(cursor, view.mapToGlobal(cursor), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    QCOMPARE(view.zoom(), fit * std::sqrt(2.0));  // two notches: 2^(2/4)
    QVERIFY(QLineF(view.ToFull(cursor), under).length() < 1e-9);

    const QPointF before = view.center();
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QMouseEvent move(QEvent::MouseMove, QPointF(230, 130), view.mapToGlobal(QPointF(230, 130)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(230, 130));
    const QPointF moved = before - view.center();
    QVERIFY(std::abs(moved.x() - 30 / view.zoom()) < 1e-9);
    QVERIFY(std::abs(moved.y() + 20 / view.zoom()) < 1e-9);

    QTest::keyClick(&view, Qt::Key_1);
    QCOMPARE(view.zoom(), 1.0);
    QTest::keyClick(&view, Qt::Key_0);
    QCOMPARE(view.zoom(), fit);
    QCOMPARE(view.center(), QPointF(300, 225));

    // The status bar's position and colour: the source's pixel there, as
    // JPEG keeps it.
    QVERIFY(WaitUntilComplete(view));
    QSignalSpy moves(&view, &PyramidView::CursorMoved);
    QMouseEvent hover(QEvent::MouseMove, QPointF(200, 100), view.mapToGlobal(QPointF(200, 100)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &hover);
    QVERIFY(!moves.isEmpty());
    const QPoint at = moves.last().at(0).toPoint();
    const QPointF full = view.ToFull(QPointF(200, 100));
    QCOMPARE(at, QPoint(int(std::floor(full.x())), int(std::floor(full.y()))));
    QVERIFY(moves.last().at(2).toBool());
    const QColor color = moves.last().at(1).value<QColor>();
    const Rgb want = Source().color(at.x(), at.y());
    QVERIFY2(std::abs(color.red() - want.r) + std::abs(color.green() - want.g) +
                     std::abs(color.blue() - want.b) <
                 40,
             qPrintable(color.name()));
  }

  // paintEvent only paints: a view moved and painted before its planning
  // step ran has asked for nothing; the planning step then asks for every
  // tile in view once, the one at the middle first, the rest by distance.
  void planningNotPaintingRequestsTiles() {
    // The view's one worker is held in a job, so that what is requested waits.
    std::atomic<bool> started{false}, release{false};
    PyramidView view({.threads = 1});
    const auto let_go = qScopeGuard([&] { release = true; });  // before the view waits for it
    view.resize(160, 120);
    view.show();
    QSignalSpy opened(&view, &PyramidView::Opened);
    view.Open(folder_);
    QVERIFY(opened.wait(10000));
    QVERIFY(WaitUntilComplete(view));
    view.loader().Run(
        [&] {
          started = true;
          while (!release) std::this_thread::yield();
        },
        [] {});
    QVERIFY(QTest::qWaitFor([&] { return started.load(); }, 10000));

    view.SetZoom(1);  // level 1, none of whose tiles has been decoded
    view.CenterOn(QPointF(301, 203));
    view.repaint();
    QVERIFY(view.loader().TilesIdle());
    QVERIFY(QTest::qWaitFor([&] { return !view.loader().TilesIdle(); }, 10000));

    QSignalSpy ready(&view.loader(), &TileLoader::TileReady);
    release = true;
    QVERIFY(WaitUntilComplete(view));
    QCOMPARE(ready.count(), 6 * 5);  // columns 7 to 12, rows 4 to 8 of 30 pixels
    double last = 0;
    for (const QList<QVariant>& args : ready) {
      const TileKey key = args.at(0).value<TileKey>();
      QCOMPARE(key.level, 1);
      const QPointF middle((key.index % 20) * 30 + 15.0, (key.index / 20) * 30 + 15.0);
      const double distance = QLineF(middle, view.center()).length();
      QVERIFY2(distance >= last, qPrintable(QString("tile %1 after a nearer one").arg(key.index)));
      last = distance;
    }
    QCOMPARE(ready.first().at(0).value<TileKey>().index, 6 * 20 + 10);
  }

  // A folder dropped on the window opens.
  void dropOpens() {
    MainWindow window;
    window.show();
    QSignalSpy opened(&window.view(), &PyramidView::Opened);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder_)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QVERIFY(opened.wait(10000));
    QCOMPARE(window.view().folder(), folder_);
    QCOMPARE(window.windowTitle(), folder_ + " - pyrview");
  }

  // A pyramid that keeps a georef.json: the map coordinates of the centre
  // of the pixel under the cursor, in the status bar beside its position;
  // none for a pyramid without.
  void statusBarShowsMapCoordinates() {
    const std::string folder = dir_ / "geo";
    std::filesystem::create_directories(folder);
    // Pixel corners from (1000, 2000), 2 units a pixel: the world file
    // names the top-left pixel's centre.
    std::ofstream(folder + "/src.bpw") << "2\n0\n0\n-2\n1001\n1999\n";
    const QString geo = QString::fromStdString(bmp2pyr::testing::MakePyramid(folder, Source(), 30));
    MainWindow window;
    window.resize(800, 600);
    window.show();
    for (const QString& pyramid : {geo, folder_}) {
      QSignalSpy opened(&window.view(), &PyramidView::Opened);
      window.Open(pyramid);
      QVERIFY(opened.count() > 0 || opened.wait(10000));
      QSignalSpy moves(&window.view(), &PyramidView::CursorMoved);
      QMouseEvent hover(QEvent::MouseMove, QPointF(120, 90),
                        window.view().mapToGlobal(QPointF(120, 90)), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
      QApplication::sendEvent(&window.view(), &hover);
      QVERIFY(!moves.isEmpty());
      const QPoint at = moves.last().at(0).toPoint();
      const QString want =
          pyramid == geo
              ? QString("x %1.00 y %2.00").arg(1000 + 2 * at.x() + 1).arg(2000 - 2 * at.y() - 1)
              : QString();
      QCOMPARE(window.MapText(), want);
    }
  }

  // View > Levels: a row a level, its grid counted in tiles, "tile" for one.
  void levelRowsCountTheTiles() {
    MainWindow window;
    QSignalSpy checked(&window.view(), &PyramidView::LevelsChecked);
    window.Open(folder_);
    QVERIFY(checked.wait(10000));
    QCOMPARE(window.LevelRows(), (QStringList{"1.pyr | 600 x 450 | 20 x 15 tiles | valid",
                                              "2.pyr | 300 x 225 | 10 x 8 tiles | valid",
                                              "3.pyr | 150 x 112 | 5 x 4 tiles | valid",
                                              "4.pyr | 75 x 56 | 1 x 1 tile | valid"}));
  }

  void choosesTheLevel_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("damaged");  // a level not to choose; 0: none
    QTest::addColumn<int>("level");
    QTest::newRow("8x") << 8.0 << 0 << 1;
    QTest::newRow("1:1") << 1.0 << 0 << 1;
    QTest::newRow("1/2: two pixels a screen pixel") << 0.5 << 0 << 1;
    QTest::newRow("just below 1/2") << 0.49 << 0 << 2;
    QTest::newRow("1/4") << 0.25 << 0 << 2;
    QTest::newRow("1/5") << 0.2 << 0 << 3;
    QTest::newRow("1/100: the coarsest") << 0.01 << 0 << 5;
    QTest::newRow("level 1 damaged") << 1.0 << 1 << 2;
    QTest::newRow("level 3 damaged") << 0.2 << 3 << 4;
    QTest::newRow("coarsest damaged") << 0.01 << 5 << 4;
  }
  void choosesTheLevel() {
    QFETCH(double, zoom);
    QFETCH(int, damaged);
    QFETCH(int, level);
    std::vector<LevelChoice> levels;
    for (int n = 1; n <= 5; ++n) levels.push_back({n, int64_t{1} << (n - 1), n != damaged});
    QCOMPARE(ChooseLevel(levels, zoom), level);
  }

  void cacheStaysWithinItsBound() {
    // About 52 tiles of 30 x 30: more than the 42 a 160 x 120 view can
    // touch, far fewer than the 300 of level 1.
    constexpr qint64 kBound = 192 * 1024;
    PyramidView view({.threads = 2, .cacheBytes = kBound});
    view.resize(160, 120);
    view.show();
    QSignalSpy opened(&view, &PyramidView::Opened);
    view.Open(folder_);
    QVERIFY(opened.wait(10000));
    view.SetZoom(1);
    for (int step = 0; step < 24; ++step) {  // across the whole image and back
      view.CenterOn(QPointF(80 + (step % 12) * 40, 60 + (step % 8) * 45));
      QVERIFY(WaitUntilComplete(view));
      QVERIFY(view.cache().bytes() <= kBound);
    }
    QVERIFY(view.cache().peakBytes() <= kBound);
    QVERIFY(view.cache().size() >= 8);           // the bound, not a bug, is what limits it
    QVERIFY(view.loader().decodedCount() > 40);  // tiles left and came back
  }

  void leastRecentlyUsedTilesLeaveFirst() {
    const QImage tile(30, 30, QImage::Format_RGB32);
    const qint64 cost = TileCache::CostOf({tile});
    TileCache cache(3 * cost);
    cache.Insert({9, 0}, {tile}, /*pinned=*/true);
    cache.Insert({1, 1}, {tile});
    cache.Insert({1, 2}, {tile});
    QVERIFY(cache.Find({1, 1}));  // now more recent than {1, 2}
    cache.Insert({1, 3}, {tile});
    QVERIFY(cache.Contains({9, 0}));
    QVERIFY(cache.Contains({1, 1}));
    QVERIFY(!cache.Contains({1, 2}));
    QVERIFY(cache.Contains({1, 3}));
    QCOMPARE(cache.bytes(), 3 * cost);
    cache.MakeRoom(cost);  // for a tile being decoded
    QVERIFY(!cache.Contains({1, 1}));
    QVERIFY(cache.Contains({1, 3}));
    QVERIFY(cache.Contains({9, 0}));
    QCOMPARE(cache.bytes(), 2 * cost);
  }

  // Full tiles' pictures share blocks of memory: across blocks, and after
  // slots were given back and taken again, none overlaps another alive.
  void picturesOfFullTilesAreTheirOwn() {
    SpareImages spares(0);             // keeps nothing: every picture given back is freed
    spares.Prepare(size_t{64} << 20);  // blocks mapped ahead are carved like the others
    std::vector<QImage> pictures;
    auto take = [&](int count) {
      for (int i = 0; i < count; ++i) {
        pictures.push_back(spares.Take(QSize(30, 30), /*full_tile=*/true));
        QCOMPARE(pictures.back().size(), QSize(30, 30));
        pictures.back().fill(QColor::fromRgb(QRgb(pictures.size() * 2654435761u)));
      }
    };
    take(1200);  // more than two blocks of 2 MiB
    for (size_t i = 0; i < pictures.size(); i += 2) pictures[i] = QImage();
    take(600);
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i].isNull()) continue;
      const QRgb expected = QColor::fromRgb(QRgb((i + 1) * 2654435761u)).rgb();
      QCOMPARE(pictures[i].pixel(0, 0), expected);
      QCOMPARE(pictures[i].pixel(29, 29), expected);
    }
  }

  // Tiles that have left the view before a worker took them are never
  // decoded.
  void staleRequestsAreDropped() {
    TileLoader loader(1);
    loader.SetPyramid(
        std::make_shared<const bmp2pyr::Pyramid>(bmp2pyr::Pyramid::Open(folder_.toStdString())));
    // The one worker is held in a job while the view "moves".
    std::atomic<bool> started{false}, release{false};
    loader.Run(
        [&] {
          started = true;
          while (!release) std::this_thread::yield();
        },
        [] {});
    while (!started) std::this_thread::yield();
    std::vector<TileKey> first;
    for (int i = 0; i < 300; ++i) first.push_back({1, i});
    loader.Request(first);
    loader.Request({{1, 5}, {2, 0}});
    release = true;
    QVERIFY(QTest::qWaitFor([&loader] { return loader.Idle(); }, 10000));
    QCOMPARE(loader.droppedCount(), 299);
    QCOMPARE(loader.decodedCount(), 2);
  }

  // A tile larger than its payload can hold (a 112-byte level claiming
  // 65500 x 65500 pixels), or than the cache's bound, fails with file and
  // tile named before its picture is allocated.
  void tilesThatCannotFitFail() {
    const std::filesystem::path bomb = dir_ / "bomb";
    std::filesystem::create_directories(bomb);
    bmp2pyr::testing::WriteFile(bomb / "1.pyr", bmp2pyr::testing::JpegBombLevel(65500, 65500));
    const struct {
      std::string folder;
      qint64 bound;
      QString message;
    } cases[] = {
        {bomb.string(), qint64{256} << 20,
         QString::fromStdString((bomb / "1.pyr").string()) +
             ": tile 0: 65500 x 65500 pixels is more than a JPEG stream of 86 bytes holds"},
        {folder_.toStdString(), 1000,
         folder_ + "/1.pyr: tile 0: 30 x 30 pixels is more than the 250 pixels allowed for a tile"},
    };
    for (const auto& c : cases) {
      TileLoader loader(1, nullptr, c.bound);
      loader.SetPyramid(std::make_shared<const bmp2pyr::Pyramid>(bmp2pyr::Pyramid::Open(c.folder)));
      QSignalSpy failed(&loader, &TileLoader::TileFailed);
      loader.Request({{1, 0}});
      QVERIFY(failed.wait(10000));
      QCOMPARE(failed.first().at(1).toString(), c.message);
    }
  }

  // A tile that does not decode, or a level file cut short, leaves the
  // rest of the level drawn as the sound pyramid draws it; the damaged tiles
  // are hatched red and the status bar names them.
  void damagedTilesLeaveTheLevelDrawn_data() {
    QTest::addColumn<bool>("cut");  // else: tile's payload is spoilt
    QTest::addColumn<int>("tile");  // the spoilt tile, or the first one cut off
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("tiles");  // how View > Levels ends the verdict
    QTest::newRow("a tile that does not decode") << false << 128 << "JPEG error"
                                                 << "(damaged tiles: 128)";
    QTest::newRow("a truncated level") << true << 130 << "is past the end of the file"
                                       << " more)";
  }
  void damagedTilesLeaveTheLevelDrawn() {
    QFETCH(bool, cut);
    QFETCH(int, tile);
    QFETCH(QString, detail);
    QFETCH(QString, tiles);
    const std::string damaged =
        bmp2pyr::testing::MakePyramid(dir_ / QTest::currentDataTag(), Source(), 30);
    const std::string level1 = damaged + "/1.pyr";
    const auto where = bmp2pyr::InspectLevelFile(level1).tiles[size_t(tile)];
    if (cut) {
      std::filesystem::resize_file(level1, uint64_t(where.offset + 10));
    } else {
      std::fstream f(level1, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(where.offset + 2);
      f.write("\xFF\xC4\x00\x02", 4);
    }
    auto is_damaged = [&](int64_t index) { return cut ? index >= tile : index == tile; };

    MainWindow window;
    window.view().SetOverviewVisible(false);
    window.resize(400, 330);  // some of the picture out of view
    window.show();
    QSignalSpy opened(&window.view(), &PyramidView::Opened);
    auto draw = [&](const QString& folder) {
      window.Open(folder);
      if (!opened.wait(10000)) return QImage();
      window.view().SetZoom(1);
      window.view().CenterOn(QPointF(315, 195));
      if (!WaitUntilComplete(window.view())) return QImage();
      return window.view().grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage sound = draw(folder_);
    QSignalSpy checked(&window.view(), &PyramidView::LevelsChecked);
    const QImage shown = draw(QString::fromStdString(damaged));
    QVERIFY(!sound.isNull() && !shown.isNull());
    QCOMPARE(window.view().ShownLevel(), 1);
    // The background checks start once the picture is whole, failed tiles
    // and all.
    QVERIFY(checked.count() == 1 || checked.wait(10000));

    int damaged_pixels = 0, sound_pixels = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const QPointF full = window.view().ToFull(QPointF(x + 0.5, y + 0.5));
        const int column = int(std::floor(full.x() / 30)), row = int(std::floor(full.y() / 30));
        const double in_x = full.x() - column * 30, in_y = full.y() - row * 30;
        if (column < 0 || column >= 20 || row < 0 || row >= 15) continue;  // the background
        if (in_x < 1 || in_x > 29 || in_y < 1 || in_y > 29) continue;      // an edge, rounded
        const QRgb got = shown.pixel(x, y) & 0xFFFFFF;
        if (is_damaged(row * 20 + column)) {
          ++damaged_pixels;
          QVERIFY2(got == 0xFFD6D6 || got == 0xD21E1E,
                   qPrintable(QString("%1 at %2, %3").arg(got, 6, 16).arg(x).arg(y)));
        } else {
          ++sound_pixels;
          QCOMPARE(got, sound.pixel(x, y) & 0xFFFFFF);
        }
      }
    }
    QVERIFY(damaged_pixels >= 28 * 28 && sound_pixels > 10000);  // both kinds in view

    const QRegularExpression status("^Level 1, tile (\\d+) is damaged and drawn hatched red: " +
                                    QRegularExpression::escape(QString::fromStdString(level1)) +
                                    ": tile \\1: .*" + QRegularExpression::escape(detail));
    const QRegularExpressionMatch match = status.match(window.StatusMessage());
    QVERIFY2(match.hasMatch(), qPrintable(window.StatusMessage()));
    QVERIFY(is_damaged(match.captured(1).toInt()));
    QVERIFY2(window.LevelRows().front().contains("| INVALID: ") &&
                 window.LevelRows().front().endsWith(tiles),
             qPrintable(window.LevelRows().front()));
    // The message is longer than the window is wide, and shortened to fit,
    // not cut at its edge.
    QVERIFY(window.fontMetrics().horizontalAdvance(window.StatusMessage()) > 400);
    QCoreApplication::sendPostedEvents();  // the status bar's layout
    QVERIFY(window.statusBar()->minimumSizeHint().width() < 400);
  }

  // The overview inset is up only while some of the picture is out of view:
  // at the fit it would hide a corner of it.
  void overviewOnlyWhenSomethingIsOutOfView() {
    PyramidView view;
    view.resize(400, 300);
    view.show();
    QSignalSpy opened(&view, &PyramidView::Opened);
    view.Open(folder_);
    QVERIFY(opened.wait(10000));
    QVERIFY(!view.OverviewShown());
    view.ZoomIn();
    QVERIFY(view.OverviewShown());
    view.SetOverviewVisible(false);
    QVERIFY(!view.OverviewShown());
    view.SetOverviewVisible(true);
    view.FitToWindow();
    QVERIFY(!view.OverviewShown());
  }

  void damagedEmptyAndPixellessPyramids() {
    // An empty folder and a missing one say so in the window.
    MainWindow window;
    window.show();
    QSignalSpy opened(&window.view(), &PyramidView::Opened);
    std::filesystem::create_directory(dir_ / "empty");
    window.Open(QString::fromStdString(dir_ / "empty"));
    QVERIFY(opened.wait(10000));
    QVERIFY(!window.view().pyramid());
    QVERIFY2(window.view().Message().endsWith("no level files (1.pyr, 2.pyr ...) in this folder"),
             qPrintable(window.view().Message()));
    QCOMPARE(window.StatusMessage(), window.view().Message());
    window.Open(QString::fromStdString(dir_ / "missing"));
    QVERIFY(opened.wait(10000));
    QVERIFY(window.view().Message().endsWith("cannot open: No such file or directory"));
    QVERIFY(WaitUntilComplete(window.view()));

    // An image says what it is and how to make a pyramid of it.
    std::filesystem::create_directory(dir_ / "scans");
    const QString image = QString::fromStdString((dir_.path() / "scans" / "my map.jpg").string());
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(image));
    window.Open(image);
    QVERIFY(opened.wait(10000));
    QVERIFY(!window.view().pyramid());
    QCOMPARE(window.view().Message(),
             image +
                 " is an image, not a pyramid. Make a pyramid of it with:\n"
                 "pyrtool convert '" +
                 image + "'");

    // An lzw pyramid has no pixels: its tiles are drawn hatched.
    const std::string lzw = bmp2pyr::testing::MakePyramid(dir_ / "lzw", Source(), 30, false,
                                                          bmp2pyr::Compression::kLzw);
    window.Open(QString::fromStdString(lzw));
    QVERIFY(opened.wait(10000));
    QVERIFY(WaitUntilComplete(window.view()));
    const QImage shown = window.view().grab().toImage();
    QSet<QRgb> colors;
    for (int x = 0; x < 60; ++x)
      colors.insert(shown.pixel(shown.width() / 2 + x, shown.height() / 2) & 0xFFFFFF);
    QCOMPARE(colors, (QSet<QRgb>{0xCDCDCD, 0x8C8C8C}));
  }

 private:
  TempFolder dir_;
  QString folder_;
};

QTEST_MAIN(PyrviewTest)
#include "pyrview_test.moc"
