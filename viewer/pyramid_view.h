#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <unordered_set>
#include <vector>

#include "pyramid/pyramid_reader.h"
#include "viewer/level_choice.h"
#include "viewer/tile_cache.h"
#include "viewer/tile_loader.h"
#include "viewer/worker_tasks.h"

namespace bmp2pyr::viewer {

class Navigator;

struct ViewOptions {
  int threads = 2;                        // tile decoding threads
  qint64 cacheBytes = qint64{256} << 20;  // bound of the decoded tile cache
};

// What the view knows about one level. A level is drawn while it has a
// grid (columns > 0), damaged or not: what it still has is worth seeing,
// and its tiles that cannot be read are marked one by one.
struct LevelStatus {
  int number = 0;
  int64_t scale = 1;
  int32_t width = 0, height = 0, columns = 0, rows = 0;
  QString problem;                    // the first thing found wrong; empty while the level is sound
  bool checked = false;               // the payload checks of `pyrtool info` have run
  std::vector<int64_t> damagedTiles;  // tiles that failed to read or decode, as found
};

// Shows a tile pyramid: fitted to the widget at first, zoomed with the wheel
// around the cursor, panned by dragging, and by keys (+, -, arrows, 0 fit,
// 1 one image pixel to one screen pixel). It draws the level on which at
// most about two level pixels fall on a screen pixel, smoothly scaled.
//
// Threads: all file reading and decoding happens on the loader's workers;
// the GUI thread only draws what the cache holds. Opening reads the levels'
// headers and indexes and decodes the last level (one tile of the whole
// image) on a worker; once the first picture is whole, every level's
// payloads are checked in the background.
// paintEvent only paints. What to fetch is planned in a step of its own
// (UpdateRequests), run once after a burst of the events that change the
// view (open, resize, zoom, pan) and as tiles arrive or fail.
// While a tile is missing, the part of the most detailed coarser level in
// the cache is drawn in its place; the last level is always there. A tile
// that cannot be read or decoded is drawn hatched red, and the rest of its
// level as usual.
class PyramidView : public QWidget {
  Q_OBJECT

 public:
  explicit PyramidView(ViewOptions options = {}, QWidget* parent = nullptr);
  ~PyramidView() override;

  // Opens a pyramid folder or level file; Opened() follows, with a picture
  // or with Message() saying why there is none.
  void Open(const QString& path);
  const Pyramid* pyramid() const { return pyramid_.get(); }
  QString folder() const { return folder_; }
  // Shown in place of a picture: an empty or unreadable folder, opening.
  QString Message() const { return message_; }
  const std::vector<LevelStatus>& levels() const { return levels_; }
  QImage Overview() const { return overview_; }

  double zoom() const { return zoom_; }
  QPointF center() const { return center_; }
  int ShownLevel() const;      // 0 when nothing is shown
  QRectF VisibleRect() const;  // in full-resolution pixels
  QPointF ToFull(QPointF widget_point) const;
  QSizeF FullSize() const;

  void FitToWindow();
  void OneToOne();
  void SetZoom(double zoom);
  // Zooms by `factor` keeping the image point under `anchor` (widget
  // coordinates) where it is.
  void ZoomBy(double factor, QPointF anchor);
  // One step of the keys and menu items (+ and -) around the middle.
  void ZoomIn();
  void ZoomOut();
  void CenterOn(QPointF full_point);
  void PanBy(QPointF widget_delta);
  void SetTileGridVisible(bool visible);
  bool TileGridVisible() const { return grid_; }
  void SetOverviewVisible(bool visible);
  // The overview inset is up: wanted, and some of the picture out of view
  // (at the fit it would only hide a corner of it).
  bool OverviewShown() const;
  // Tile `key` failed to read or decode and is drawn as damaged.
  bool IsDamaged(const TileKey& key) const { return damaged_.count(key) != 0; }

  // Every tile of the shown level in view is in the cache and nothing is
  // being decoded.
  bool Complete() const;
  double LastPaintMs() const { return lastPaintMs_; }
  TileCache& cache() { return cache_; }
  TileLoader& loader() { return *loader_; }

 signals:
  void Opened();
  void ViewChanged();
  // The cursor's point in full-resolution pixels, and the colour drawn
  // there when a decoded tile covers it.
  void CursorMoved(QPoint full_point, QColor color, bool has_color);
  // Something was found damaged: a level (still drawn when it has a grid)
  // or a tile; `message` says what, and what the view does about it.
  void Problem(QString message);
  void LevelsChecked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Takes over what a worker opened (or the message why it could not).
  void Adopt(const OpenedPyramid& result);
  void OnTileReady(TileKey key, QImage image);
  void OnTileFailed(TileKey key, QString message);
  void MarkDamaged(int level, const QString& problem);
  void MarkTileDamaged(const TileKey& key, const QString& problem);
  void UpdateOverviewVisibility();
  std::vector<LevelChoice> Choices() const;
  const PyramidLevel* ShownPyramidLevel() const;  // null when none is shown
  // `level` is drawn where tiles of the shown level are missing.
  bool StandsIn(const PyramidLevel& level, int shown) const;
  double FitZoom() const;
  void ClampView();
  // Calls visit(key, rect) for each tile of `level` in view (not those of
  // an extra column or row: they have no area).
  template <typename Visit>
  void ForEachVisibleTile(const PyramidLevel& level, Visit visit) const;
  // Draws the cached tiles of `level` in view; adds the area of the missing
  // ones to `missing_area` when given, and then draws the damaged ones (a
  // level standing in for another draws only what it has).
  void DrawLevel(QPainter& painter, const PyramidLevel& level, QRegion* missing_area) const;
  // Asks the loader for the missing tiles of the shown level in view,
  // nearest the middle first (requests no longer in view are dropped),
  // makes room in the cache for them, and starts the level checks once
  // nothing is missing.
  void UpdateRequests();
  // UpdateRequests once the events in hand are handled.
  void SchedulePlanning();
  void PlaceNavigator();
  void StartLevelChecks();
  QRect WidgetRectOf(const PyramidLevel& level, const PixelRect& tile) const;

  ViewOptions options_;
  TileCache cache_;
  std::shared_ptr<SpareImages> spares_;
  std::unique_ptr<TileLoader> loader_;
  std::shared_ptr<const Pyramid> pyramid_;
  uint64_t openCount_ = 0;
  QString folder_;
  QString message_;
  std::vector<LevelStatus> levels_;
  QImage overview_;
  int overviewLevel_ = 0;
  double zoom_ = 1;
  QPointF center_;
  bool fitted_ = true;
  bool grid_ = false;
  double lastPaintMs_ = 0;
  QPointF dragFrom_;
  bool dragging_ = false;
  Navigator* navigator_ = nullptr;
  bool overviewWanted_ = true;
  std::unordered_set<TileKey, TileKeyHash> damaged_;
  bool checksPending_ = false;
  QTimer repaintTimer_;       // batches the paints of tiles arriving together
  bool planPending_ = false;  // an UpdateRequests is posted
};

}  // namespace bmp2pyr::viewer
