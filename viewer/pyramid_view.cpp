#include "viewer/pyramid_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "viewer/navigator.h"
#include "viewer/scaled_drawing.h"
#include "viewer/worker_tasks.h"

namespace bmp2pyr::viewer {
namespace {

constexpr double kMaxZoom = 32;
constexpr double kZoomStep = 1.25;  // of + and -; the wheel is continuous
const QColor kBackground(58, 60, 64);

// A tile without pixels (an lzw or rle level, an empty payload).
void Hatch(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, QColor(205, 205, 205));
  painter.fillRect(rect, QBrush(QColor(140, 140, 140), Qt::BDiagPattern));
}

// A tile that cannot be read or decoded.
void HatchDamaged(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, QColor(255, 214, 214));
  painter.fillRect(rect, QBrush(QColor(210, 30, 30), Qt::BDiagPattern));
}

// The verdict on a level with problems, as the status bar says it.
QString LevelDamage(const LevelStatus& s) {
  return s.columns > 0
             ? QObject::tr("Level %1 is damaged; the tiles it still has are shown: %2")
                   .arg(s.number)
                   .arg(s.problem)
             : QObject::tr("Level %1 is damaged and is not shown: %2").arg(s.number).arg(s.problem);
}

}  // namespace

PyramidView::PyramidView(ViewOptions options, QWidget* parent)
    : QWidget(parent),
      options_(options),
      cache_(options.cacheBytes),
      spares_(std::make_shared<SpareImages>()),
      loader_(std::make_unique<TileLoader>(options.threads, spares_, options.cacheBytes)) {
  cache_.SetSpares(spares_);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(160, 120);
  connect(loader_.get(), &TileLoader::TileReady, this, &PyramidView::OnTileReady);
  connect(loader_.get(), &TileLoader::TileFailed, this, &PyramidView::OnTileFailed);
  repaintTimer_.setSingleShot(true);
  repaintTimer_.setInterval(8);
  connect(&repaintTimer_, &QTimer::timeout, this, [this] {
    UpdateRequests();
    update();
  });
  navigator_ = new Navigator(this);
  navigator_->hide();
  connect(this, &PyramidView::ViewChanged, this, &PyramidView::UpdateOverviewVisibility);
  message_ = tr("Open a pyramid folder or a level file (N.pyr): File > Open, or drop it here.");
}

PyramidView::~PyramidView() { loader_.reset(); }  // workers stop before the cache goes

void PyramidView::Open(const QString& path) {
  const uint64_t open = ++openCount_;
  pyramid_.reset();
  loader_->SetPyramid(nullptr);
  cache_.Clear();
  levels_.clear();
  damaged_.clear();
  overview_ = {};
  overviewLevel_ = 0;
  folder_ = path;
  message_ = tr("Opening %1 ...").arg(path);
  navigator_->hide();
  update();

  auto result = std::make_shared<OpenedPyramid>();
  loader_->Run([path, result] { *result = OpenForViewing(path); },
               [this, open, result] {
                 if (open == openCount_) Adopt(*result);  // else another was opened since
               });
  // Meanwhile another worker readies memory for the pictures of a view
  // fitted to the window: their level has up to about two pixels to a
  // screen pixel each way, twice the window's pixels taken as typical.
  const size_t fitted =
      size_t{2} * size_t(std::max(width(), 1)) * size_t(std::max(height(), 1)) * 4;
  loader_->Run([spares = spares_, fitted] { spares->Prepare(fitted); }, [] {});
}

void PyramidView::Adopt(const OpenedPyramid& result) {
  if (!result.pyramid) {
    message_ = result.error;
    update();
    emit Opened();
    return;
  }
  pyramid_ = result.pyramid;
  folder_ = QString::fromStdString(pyramid_->folder());
  message_.clear();
  overview_ = result.overview;
  overviewLevel_ = result.overviewLevel;
  for (const PyramidLevel& l : pyramid_->levels()) {
    LevelStatus s;
    s.number = l.number;
    s.scale = l.scale;
    s.width = l.width();
    s.height = l.height();
    s.columns = l.layout.columns;
    s.rows = l.layout.rows;
    if (!l.valid()) s.problem = QString::fromStdString(l.problems.front());
    levels_.push_back(s);
  }
  loader_->SetPyramid(pyramid_);
  PlaceNavigator();
  FitToWindow();
  emit Opened();
  // Said after Opened, which clears what the window showed of the pyramid
  // before: a truncated level is not passed over in silence.
  if (!result.overviewError.isEmpty()) emit Problem(result.overviewError);
  for (const LevelStatus& s : levels_) {
    if (!s.problem.isEmpty()) emit Problem(LevelDamage(s));
  }
  checksPending_ = true;  // started once the first picture is complete
}

void PyramidView::StartLevelChecks() {
  // The payload checks of `pyrtool info`, a level at a time so that tile
  // decoding goes on between them.
  checksPending_ = false;
  const uint64_t open = openCount_;
  auto remaining = std::make_shared<int>(static_cast<int>(levels_.size()));
  for (const LevelStatus& s : levels_) {
    const std::string path = pyramid_->FindLevel(s.number)->path;
    auto problems = std::make_shared<std::vector<std::string>>();
    loader_->Run([path, problems] { *problems = CheckLevelFile(path); },
                 [this, open, number = s.number, problems, remaining] {
                   if (open != openCount_) return;
                   for (LevelStatus& l : levels_) {
                     if (l.number != number) continue;
                     l.checked = true;
                     if (!problems->empty() && l.problem.isEmpty()) {
                       MarkDamaged(number, QString::fromStdString(problems->front()));
                     }
                   }
                   if (--*remaining == 0) emit LevelsChecked();
                 });
  }
}

void PyramidView::MarkDamaged(int level, const QString& problem) {
  for (LevelStatus& s : levels_) {
    if (s.number != level || !s.problem.isEmpty()) continue;
    s.problem = problem;
    emit Problem(LevelDamage(s));
  }
}

void PyramidView::MarkTileDamaged(const TileKey& key, const QString& problem) {
  damaged_.insert(key);
  for (LevelStatus& s : levels_) {
    if (s.number != key.level) continue;
    s.damagedTiles.push_back(key.index);
    if (s.problem.isEmpty()) s.problem = problem;
  }
  emit Problem(tr("Level %1, tile %2 is damaged and drawn hatched red: %3")
                   .arg(key.level)
                   .arg(key.index)
                   .arg(problem));
  SchedulePlanning();  // as after a tile that arrives: the checks may start
  update();
}

std::vector<LevelChoice> PyramidView::Choices() const {
  std::vector<LevelChoice> choices;
  for (const LevelStatus& s : levels_) choices.push_back({s.number, s.scale, s.columns > 0});
  return choices;
}

int PyramidView::ShownLevel() const { return pyramid_ ? ChooseLevel(Choices(), zoom_) : 0; }

QSizeF PyramidView::FullSize() const {
  if (!pyramid_) return {};
  return QSizeF(double(pyramid_->fullWidth()), double(pyramid_->fullHeight()));
}

QRectF PyramidView::VisibleRect() const {
  const QSizeF size(width() / zoom_, height() / zoom_);
  return QRectF(center_ - QPointF(size.width() / 2, size.height() / 2), size);
}

QPointF PyramidView::ToFull(QPointF widget_point) const {
  return VisibleRect().topLeft() + widget_point / zoom_;
}

double PyramidView::FitZoom() const {
  const QSizeF full = FullSize();
  if (full.isEmpty()) return 1;
  return std::min(width() / full.width(), height() / full.height());
}

void PyramidView::ClampView() {
  zoom_ = std::clamp(zoom_, std::min(FitZoom(), 1.0) / 2, kMaxZoom);
  const QSizeF full = FullSize();
  center_.setX(std::clamp(center_.x(), 0.0, full.width()));
  center_.setY(std::clamp(center_.y(), 0.0, full.height()));
}

void PyramidView::FitToWindow() {
  zoom_ = FitZoom();
  const QSizeF full = FullSize();
  center_ = QPointF(full.width() / 2, full.height() / 2);
  fitted_ = true;
  emit ViewChanged();
  SchedulePlanning();
  update();
}

void PyramidView::OneToOne() { SetZoom(1); }

void PyramidView::SetZoom(double zoom) {
  ZoomBy(zoom / zoom_, QPointF(width() / 2.0, height() / 2.0));
}

void PyramidView::ZoomBy(double factor, QPointF anchor) {
  if (!pyramid_) return;
  const QPointF fixed = ToFull(anchor);
  zoom_ *= factor;
  ClampView();
  center_ = fixed - (anchor - QPointF(width() / 2.0, height() / 2.0)) / zoom_;
  ClampView();
  fitted_ = false;
  emit ViewChanged();
  SchedulePlanning();
  update();
}

void PyramidView::ZoomIn() { ZoomBy(kZoomStep, QPointF(width() / 2.0, height() / 2.0)); }

void PyramidView::ZoomOut() { ZoomBy(1 / kZoomStep, QPointF(width() / 2.0, height() / 2.0)); }

void PyramidView::CenterOn(QPointF full_point) {
  center_ = full_point;
  ClampView();
  fitted_ = false;
  emit ViewChanged();
  SchedulePlanning();
  update();
}

void PyramidView::PanBy(QPointF widget_delta) { CenterOn(center_ - widget_delta / zoom_); }

void PyramidView::SetTileGridVisible(bool visible) {
  grid_ = visible;
  update();
}

void PyramidView::SetOverviewVisible(bool visible) {
  overviewWanted_ = visible;
  UpdateOverviewVisibility();
}

bool PyramidView::OverviewShown() const { return !navigator_->isHidden(); }

void PyramidView::UpdateOverviewVisibility() {
  bool cut = false;  // some of the picture is out of view
  if (pyramid_) {
    const QRectF visible = VisibleRect();
    const QSizeF full = FullSize();
    const QRectF picture(-visible.left() * zoom_, -visible.top() * zoom_, full.width() * zoom_,
                         full.height() * zoom_);
    cut = !QRectF(rect()).adjusted(-1, -1, 1, 1).contains(picture);
  }
  navigator_->setVisible(overviewWanted_ && !overview_.isNull() && cut);
}

bool PyramidView::Complete() const {
  bool whole = true;
  if (const PyramidLevel* level = ShownPyramidLevel(); level && level->hasPixels()) {
    ForEachVisibleTile(*level, [&](const TileKey& key, const PixelRect&) {
      whole = whole && (cache_.Contains(key) || IsDamaged(key));
    });
  }
  return whole && loader_->TilesIdle();
}

const PyramidLevel* PyramidView::ShownPyramidLevel() const {
  const int shown = ShownLevel();
  return shown ? pyramid_->FindLevel(shown) : nullptr;
}

bool PyramidView::StandsIn(const PyramidLevel& level, int shown) const {
  // A damaged level with a grid stands in with the tiles it has.
  return level.number > shown && !(overviewLevel_ && level.number >= overviewLevel_) &&
         level.layout.columns > 0;
}

QRect PyramidView::WidgetRectOf(const PyramidLevel& level, const PixelRect& tile) const {
  // Edges rounded once each, so neighbouring tiles share them: no seams.
  const QRectF visible = VisibleRect();
  const double s = double(level.scale);
  const int x0 = int(std::lround((tile.x * s - visible.left()) * zoom_));
  const int y0 = int(std::lround((tile.y * s - visible.top()) * zoom_));
  const int x1 = int(std::lround(((tile.x + tile.width) * s - visible.left()) * zoom_));
  const int y1 = int(std::lround(((tile.y + tile.height) * s - visible.top()) * zoom_));
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

template <typename Visit>
void PyramidView::ForEachVisibleTile(const PyramidLevel& level, Visit visit) const {
  const LevelLayout& layout = level.layout;
  if (layout.columns == 0) return;
  const QRectF visible = VisibleRect();
  const double s = double(level.scale);
  const auto x0 = int64_t(std::floor(visible.left() / s));
  const auto y0 = int64_t(std::floor(visible.top() / s));
  const auto x1 = int64_t(std::ceil(visible.right() / s));
  const auto y1 = int64_t(std::ceil(visible.bottom() / s));
  const PixelRect wanted{int32_t(std::clamp<int64_t>(x0, 0, layout.levelWidth)),
                         int32_t(std::clamp<int64_t>(y0, 0, layout.levelHeight)), 0, 0};
  PixelRect rect = wanted;
  rect.width = int32_t(std::clamp<int64_t>(x1, 0, layout.levelWidth) - rect.x);
  rect.height = int32_t(std::clamp<int64_t>(y1, 0, layout.levelHeight) - rect.y);
  const LevelLayout::Span span = layout.TilesTouching(rect);
  for (int32_t row = span.firstRow; row <= span.lastRow; ++row) {
    for (int32_t column = span.firstColumn; column <= span.lastColumn; ++column) {
      const TileKey key{level.number, layout.TileIndex(column, row)};
      const PixelRect tile = layout.TileRect(key.index);
      if (!tile.empty()) visit(key, tile);
    }
  }
}

void PyramidView::DrawLevel(QPainter& painter, const PyramidLevel& level,
                            QRegion* missing_area) const {
  ForEachVisibleTile(level, [&](const TileKey& key, const PixelRect& tile) {
    const QRect target = WidgetRectOf(level, tile);
    if (IsDamaged(key)) {
      if (missing_area) HatchDamaged(painter, target);
    } else if (!level.hasPixels()) {
      Hatch(painter, target);
    } else if (const CachedTile* cached = cache_.Peek(key)) {
      if (cached->hasPixels()) {
        DrawScaled(painter, target, cached->image, QWidget::rect());
      } else {
        Hatch(painter, target);
      }
    } else if (missing_area) {
      *missing_area += target;
    }
  });
}

void PyramidView::SchedulePlanning() {
  // A posted call, not a zero timer: it runs after the events in hand, so a
  // burst of them (a drag, a wheel spun fast, a resize) plans once, and
  // before the paint they asked for (Qt posts that at a lower priority), so
  // the workers start on the tiles while it draws.
  if (planPending_) return;
  planPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (planPending_) UpdateRequests();
      },
      Qt::QueuedConnection);
}

void PyramidView::UpdateRequests() {
  planPending_ = false;  // when called directly, this is the plan pending
  std::vector<TileKey> wanted;
  qint64 coming = 0;  // what the wanted tiles will cost the cache
  const PyramidLevel* level = ShownPyramidLevel();
  if (level && level->hasPixels()) {
    // Nearest to the middle of the view first. The tiles the cache holds are
    // marked as used, so that the room made below comes from tiles out of
    // view.
    const QPointF middle(width() / 2.0, height() / 2.0);
    std::vector<std::pair<double, TileKey>> order;
    ForEachVisibleTile(*level, [&](const TileKey& key, const PixelRect& tile) {
      if (IsDamaged(key) || cache_.Find(key)) return;
      order.emplace_back(QLineF(QRectF(WidgetRectOf(*level, tile)).center(), middle).length(), key);
      coming += TileCache::CostOf(QSize(tile.width, tile.height));
    });
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, key] : order) wanted.push_back(key);
    if (!wanted.empty()) {
      // The coarser levels drawn in the missing tiles' place stay too.
      for (const PyramidLevel& l : pyramid_->levels()) {
        if (!StandsIn(l, level->number)) continue;
        ForEachVisibleTile(l, [this](const TileKey& key, const PixelRect&) { cache_.Find(key); });
      }
    }
  }
  loader_->Request(wanted);
  cache_.MakeRoom(coming);
  // Checking a level takes a worker for a while (tens of milliseconds for a
  // large level 1): not before the first picture is whole.
  if (pyramid_ && wanted.empty() && checksPending_) StartLevelChecks();
}

void PyramidView::paintEvent(QPaintEvent*) {
  QElapsedTimer timer;
  timer.start();
  QPainter painter(this);
  if (!pyramid_) {
    painter.fillRect(rect(), kBackground);
    painter.setPen(QColor(230, 230, 230));
    painter.drawText(rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap,
                     message_);
    lastPaintMs_ = double(timer.nsecsElapsed()) / 1e6;
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF visible = VisibleRect();
  const PyramidLevel* level = ShownPyramidLevel();
  // The background only around the level: filling under the tiles as well
  // costs a millisecond a frame at 1920 x 1080.
  QRegion background(rect());
  if (level) background -= WidgetRectOf(*level, {0, 0, level->width(), level->height()});
  for (const QRect& r : background) painter.fillRect(r, kBackground);
  QRegion missing_area;
  if (level) DrawLevel(painter, *level, &missing_area);

  if (!level || !missing_area.isEmpty()) {
    // In place of the missing tiles: the overview, then every coarser level
    // that is sound, coarsest first, from what the cache holds.
    painter.save();
    if (level) painter.setClipRegion(missing_area);
    painter.fillRect(rect(), kBackground);
    if (const PyramidLevel* o = pyramid_->FindLevel(overviewLevel_); o && !overview_.isNull()) {
      DrawScaled(painter, WidgetRectOf(*o, {0, 0, o->width(), o->height()}), overview_, rect());
    }
    const auto& levels = pyramid_->levels();
    for (auto it = levels.rbegin(); level && it != levels.rend(); ++it) {
      if (StandsIn(*it, level->number)) DrawLevel(painter, *it, nullptr);
    }
    painter.restore();
  }

  if (grid_ && level && level->layout.columns > 0) {
    const QPen line(QColor(255, 220, 0, 200), 1);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const LevelLayout& layout = level->layout;
    const double s = double(level->scale);
    const PixelRect rect{int32_t(std::max(0.0, std::floor(visible.left() / s))),
                         int32_t(std::max(0.0, std::floor(visible.top() / s))),
                         int32_t(std::ceil(visible.width() / s)) + 1,
                         int32_t(std::ceil(visible.height() / s)) + 1};
    const LevelLayout::Span span = layout.TilesTouching(rect);
    for (int32_t row = span.firstRow; row <= span.lastRow; ++row) {
      for (int32_t column = span.firstColumn; column <= span.lastColumn; ++column) {
        const int64_t index = layout.TileIndex(column, row);
        const QRect target = WidgetRectOf(*level, layout.TileRect(index));
        painter.setPen(line);
        painter.drawRect(target.adjusted(0, 0, -1, -1));
        const bool damaged = IsDamaged({level->number, index});
        // The longest label that fits, on a dark backing: yellow alone is
        // lost on a light map.
        for (const QString& label :
             {damaged ? tr("%1 damaged").arg(index) : QString(), QString::number(index)}) {
          const QRect text(0, 0, metrics.horizontalAdvance(label), metrics.height());
          const QRect backing =
              text.adjusted(0, 0, 4, 2).translated(target.topLeft() + QPoint(2, 2));
          if (label.isEmpty() || backing.right() >= target.right() ||
              backing.bottom() >= target.bottom()) {
            continue;
          }
          painter.fillRect(backing, QColor(0, 0, 0, 170));
          painter.setPen(damaged ? QColor(255, 120, 110) : QColor(255, 220, 0));
          painter.drawText(backing, Qt::AlignCenter, label);
          break;
        }
      }
    }
  }

  lastPaintMs_ = double(timer.nsecsElapsed()) / 1e6;
}

void PyramidView::OnTileReady(TileKey key, QImage image) {
  cache_.Insert(key, CachedTile{std::move(image)});
  // Tiles arrive by the hundred after a jump: one paint for each batch that
  // comes within a few milliseconds leaves the cores to the decoders. The
  // last one asked for is drawn at once.
  if (loader_->TilesIdle()) {
    repaintTimer_.stop();
    UpdateRequests();
    update();
  } else if (!repaintTimer_.isActive()) {
    repaintTimer_.start();
  }
}

void PyramidView::OnTileFailed(TileKey key, QString message) { MarkTileDamaged(key, message); }

void PyramidView::PlaceNavigator() {
  constexpr int kMargin = 10;
  navigator_->Place(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
}

void PyramidView::resizeEvent(QResizeEvent*) {
  PlaceNavigator();
  if (!pyramid_) return;
  if (fitted_) {
    FitToWindow();
  } else {
    ClampView();
    emit ViewChanged();
    SchedulePlanning();
  }
}

void PyramidView::wheelEvent(QWheelEvent* event) {
  // Continuous: a notch (120) is a factor of 2^(1/4); touchpads send less.
  const double steps = event->angleDelta().y() / 480.0;
  if (steps != 0) ZoomBy(std::pow(2.0, steps), event->position());
  event->accept();
}

void PyramidView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
}

void PyramidView::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    PanBy(event->position() - dragFrom_);
    dragFrom_ = event->position();
  }
  if (!pyramid_) return;
  const QPointF full = ToFull(event->position());
  const QPoint point(int(std::floor(full.x())), int(std::floor(full.y())));
  // The colour as drawn: from the most detailed level in the cache there.
  const int shown = ShownLevel();
  for (const PyramidLevel& level : pyramid_->levels()) {
    if (level.number < shown || level.layout.columns == 0 || level.layout.tileEdge <= 0) continue;
    const int64_t x = point.x() / level.scale, y = point.y() / level.scale;
    if (point.x() < 0 || point.y() < 0 || x >= level.width() || y >= level.height()) continue;
    const int64_t index = level.layout.TileIndex(int32_t(x / level.layout.tileEdge),
                                                 int32_t(y / level.layout.tileEdge));
    const CachedTile* tile = cache_.Peek({level.number, index});
    if (!tile || !tile->hasPixels()) continue;
    const PixelRect r = level.layout.TileRect(index);
    emit CursorMoved(point, QColor(tile->image.pixel(int(x - r.x), int(y - r.y))), true);
    return;
  }
  emit CursorMoved(point, QColor(), false);
}

void PyramidView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    unsetCursor();
  }
}

void PyramidView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      ZoomIn();
      break;
    case Qt::Key_Minus:
      ZoomOut();
      break;
    case Qt::Key_Left:
      PanBy(QPointF(width() / 8.0, 0));
      break;
    case Qt::Key_Right:
      PanBy(QPointF(-width() / 8.0, 0));
      break;
    case Qt::Key_Up:
      PanBy(QPointF(0, height() / 8.0));
      break;
    case Qt::Key_Down:
      PanBy(QPointF(0, -height() / 8.0));
      break;
    case Qt::Key_0:
      FitToWindow();
      break;
    case Qt::Key_1:
      OneToOne();
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace bmp2pyr::viewer
