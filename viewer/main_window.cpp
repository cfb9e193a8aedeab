/*
 * Builds the viewer's window around one PyramidView: commands go in, status fields and messages
 * come out. A menu choice, a recent entry or a drop ends in Open, which hands the path to the
 * view. The outcome comes back as the view's Opened signal, after a failure too, and there the
 * title, map reference and message are renewed. The recent list is kept in QSettings, not in the
 * window.
 */
#include "viewer/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "georef/map_point.h"
#include "platform/error.h"

namespace bmp2pyr::viewer {
namespace {

constexpr int kRecentCount = 8;

// A known problem is shown even before the payload check has run, since opening the level or
// drawing a tile can find one first.
QString Verdict(const LevelStatus& s) {
  if (s.problem.isEmpty()) return s.checked ? QObject::tr("valid") : QObject::tr("checking ...");
  QString verdict = QObject::tr("INVALID: %1").arg(s.problem);
  if (!s.damagedTiles.empty()) {
    // A truncated level can lose thousands: the first few say enough.
    constexpr size_t kNamed = 12;
    QStringList tiles;
    for (size_t i = 0; i < std::min(kNamed, s.damagedTiles.size()); ++i) {
      tiles << QString::number(s.damagedTiles[i]);
    }
    // With 15 damaged tiles the first 12 are named, then "3 more"; with exactly 12 nothing is
    // added.
    if (s.damagedTiles.size() > kNamed) {
      tiles << QObject::tr("%1 more").arg(s.damagedTiles.size() - kNamed);
    }
    verdict += QObject::tr(" (damaged tiles: %1)").arg(tiles.join(", "));
  }
  return verdict;
}

}  // namespace

// The status bar's message: shortened in the middle to the room it has (the
// start says what, the end the detail), never wider than the window; the
// whole text is its tooltip.
class MessageLabel : public QLabel {
 public:
  void SetMessage(const QString& text) {
    setText(text);
    setToolTip(text);
  }
  // QLabel's own hint widens with its text, so a long message would force the window wider.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return minimumSizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect room = contentsRect();
    QString line = text();
    line.replace('\n', ' ');
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(line, Qt::ElideMiddle, room.width()));
  }
};

MainWindow::MainWindow(ViewOptions options, QWidget* parent)
    : QMainWindow(parent), view_(new PyramidView(options)) {
  setCentralWidget(view_);
  setAcceptDrops(true);
  setWindowTitle("pyrview");
  resize(1100, 750);

  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(tr("&Open Level File..."), QKeySequence::Open, this, &MainWindow::ChooseFile);
  file->addAction(tr("Open &Folder..."), QKeySequence(tr("Ctrl+Shift+O")), this,
                  &MainWindow::ChooseFolder);
  recent_ = file->addMenu(tr("Open &Recent"));
  file->addSeparator();
  file->addAction(tr("&Quit"), QKeySequence::Quit, qApp, &QApplication::closeAllWindows);
  FillRecentMenu();

  QMenu* view = menuBar()->addMenu(tr("&View"));
  view->addAction(tr("Zoom &In"), QKeySequence(Qt::Key_Plus), view_, &PyramidView::ZoomIn);
  view->addAction(tr("Zoom &Out"), QKeySequence(Qt::Key_Minus), view_, &PyramidView::ZoomOut);
  view->addAction(tr("&Fit to Window"), QKeySequence(Qt::Key_0), view_, &PyramidView::FitToWindow);
  view->addAction(tr("One to One"), QKeySequence(Qt::Key_1), view_, &PyramidView::OneToOne);
  view->addSeparator();
  QAction* overview = view->addAction(tr("&Overview"));
  overview->setCheckable(true);
  // Set before the connection below, so the view is not told: it has to start with the overview
  // wanted for the two to agree.
  overview->setChecked(true);
  overview->setShortcut(QKeySequence(tr("Ctrl+M")));
  connect(overview, &QAction::toggled, view_, &PyramidView::SetOverviewVisible);
  QAction* grid = view->addAction(tr("Tile &Grid"));
  grid->setCheckable(true);
  grid->setShortcut(QKeySequence(tr("Ctrl+G")));
  connect(grid, &QAction::toggled, view_, &PyramidView::SetTileGridVisible);
  view->addAction(tr("&Levels..."), QKeySequence(tr("Ctrl+L")), this, &MainWindow::ShowLevels);

  level_ = new QLabel;
  zoom_ = new QLabel;
  position_ = new QLabel;
  color_ = new QLabel;
  map_ = new QLabel;
  for (QLabel* label : {level_, zoom_, position_, map_, color_}) {
    statusBar()->addPermanentWidget(label);
  }
  message_ = new MessageLabel;
  statusBar()->addWidget(message_, 1);

  connect(view_, &PyramidView::ViewChanged, this, &MainWindow::UpdateStatus);
  // Opened also ends a failed attempt, when pyramid() is null. ReadGeoref runs first either way,
  // so the previous pyramid's map reference is dropped.
  connect(view_, &PyramidView::Opened, this, [this] {
    ReadGeoref();
    if (view_->pyramid()) {
      setWindowTitle(tr("%1 - pyrview").arg(view_->folder()));
      RememberRecent(view_->folder());
      message_->SetMessage({});
    } else {
      setWindowTitle(tr("pyrview"));
      message_->SetMessage(view_->Message());
    }
    UpdateStatus();
  });
  // Each problem replaces the one before; with several damaged levels the bar keeps the last
  // reported, and View > Levels lists them all.
  connect(view_, &PyramidView::Problem, message_, &MessageLabel::SetMessage);
  // The point counts full-resolution pixels whatever level is drawn, and can lie outside the
  // picture or be negative. to_lonlat_ is null when the georeference names no system.
  connect(view_, &PyramidView::CursorMoved, this, [this](QPoint p, QColor c, bool has_color) {
    position_->setText(tr("x %1  y %2").arg(p.x()).arg(p.y()));
    map_->setText(georef_ ? QString::fromStdString(
                                MapPointText(georef_->georef, to_lonlat_.get(), p.x(), p.y()))
                          : QString());
    color_->setText(
        has_color ? tr("RGB %1, %2, %3  %4").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.name())
                  : QString());
  });
  UpdateStatus();
}

// If Open is called again before the first pyramid is read, the view discards the earlier result
// and adopts only the later one.
void MainWindow::Open(const QString& path) { view_->Open(path); }

// Both members are cleared before the first return, so a pyramid without a readable georeference
// cannot inherit the previous one's coordinates.
void MainWindow::ReadGeoref() {
  georef_.reset();
  to_lonlat_.reset();
  map_->clear();
  if (!view_->pyramid()) return;
  try {
    georef_ = ReadGeorefFile(view_->folder().toStdString());
  } catch (const Error&) {
    return;  // a damaged georef.json places nothing; pyrtool info says why
  }
  if (georef_ && georef_->georef.system) {
    to_lonlat_ = std::make_unique<LonLatTransformer>(*georef_->georef.system);
  }
}

QString MainWindow::StatusMessage() const { return message_->toolTip(); }

// Level 0 means no pyramid or no usable level, and leaves the field blank. A zoom of 0.25 reads
// "zoom 25.0 %".
void MainWindow::UpdateStatus() {
  const int shown = view_->ShownLevel();
  level_->setText(shown ? tr("level %1").arg(shown) : QString());
  zoom_->setText(view_->pyramid() ? tr("zoom %1 %").arg(view_->zoom() * 100, 0, 'f', 1)
                                  : QString());
}

void MainWindow::ChooseFile() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Open a pyramid level"), QString(),
                                                    tr("Pyramid levels (*.pyr);;All files (*)"));
  if (!path.isEmpty()) Open(path);
}

void MainWindow::ChooseFolder() {
  const QString path = QFileDialog::getExistingDirectory(this, tr("Open a pyramid folder"));
  if (!path.isEmpty()) Open(path);
}

// QSettings() finds its store by the organization and application names, which main sets before it
// makes the window.
QStringList MainWindow::RecentPyramids() const {
  return QSettings().value("recentPyramids").toStringList();
}

// Removing the folder first keeps it from being listed twice: A, B, C becomes C, A, B when C is
// opened again. A ninth folder pushes out the last.
void MainWindow::RememberRecent(const QString& folder) {
  QStringList list = RecentPyramids();
  list.removeAll(folder);
  list.prepend(folder);
  while (list.size() > kRecentCount) list.removeLast();
  QSettings().setValue("recentPyramids", list);
  FillRecentMenu();
}

void MainWindow::FillRecentMenu() {
  recent_->clear();
  const QStringList list = RecentPyramids();
  for (const QString& folder : list) {
    recent_->addAction(folder, this, [this, folder] { Open(folder); });
  }
  recent_->setEnabled(!list.isEmpty());
}

// ShowLevels cuts these rows at " | " into its four columns, so separator and field order must
// match there. A checked level might give "1.pyr | 1000 x 700 | 4 x 3 tiles | valid".
QStringList MainWindow::LevelRows() const {
  QStringList rows;
  for (const LevelStatus& s : view_->levels()) {
    const bool one = s.columns == 1 && s.rows == 1;
    // The verdict is filled in last: arg() replaces the lowest marker left, so a %1 inside a
    // problem text put in earlier would be taken for one.
    rows << (one ? tr("%1.pyr | %2 x %3 | %4 x %5 tile | %6")
                 : tr("%1.pyr | %2 x %3 | %4 x %5 tiles | %6"))
                .arg(s.number)
                .arg(s.width)
                .arg(s.height)
                .arg(s.columns)
                .arg(s.rows)
                .arg(Verdict(s));
  }
  return rows;
}

// The table is filled once: checks that finish while the dialog is open show only when it is
// opened again.
void MainWindow::ShowLevels() {
  QDialog dialog(this);
  dialog.setWindowTitle(tr("Levels - %1").arg(view_->folder()));
  auto* layout = new QVBoxLayout(&dialog);
  if (georef_) {
    layout->addWidget(new QLabel(
        tr("Map: %1").arg(QString::fromStdString(SystemTitle(georef_->georef))), &dialog));
  }
  auto* table = new QTableWidget(0, 4, &dialog);
  table->setHorizontalHeaderLabels({tr("Level"), tr("Size"), tr("Tiles"), tr("Verdict")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (const QString& row : LevelRows()) {
    const QStringList cells = row.split(" | ");
    const int r = table->rowCount();
    table->insertRow(r);
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      item->setToolTip(cells[c]);  // a long verdict whole
      table->setItem(r, c, item);
    }
  }
  // The verdict takes the width left and wraps: a long problem is read
  // whole, without scrolling.
  for (int c = 0; c < 3; ++c) table->resizeColumnToContents(c);
  table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->setWordWrap(true);
  layout->addWidget(table);
  dialog.resize(640, 320);
  dialog.exec();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Without acceptance here Qt sends no drop event. Any URL passes; dropEvent then opens only the
  // first, and only if it is a local file.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() && urls.front().isLocalFile()) {
    Open(urls.front().toLocalFile());
    event->acceptProposedAction();
  }
}

}  // namespace bmp2pyr::viewer
