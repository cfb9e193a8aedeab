#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>

#include <memory>
#include <optional>

#include "georef/coordinate_system.h"
#include "georef/georef_file.h"
#include "viewer/pyramid_view.h"

namespace bmp2pyr::viewer {

class MessageLabel;

// pyrview's window: the view, its menus (File: Open, Open Folder, recent
// pyramids; View: zoom, overview, tile grid, levels), the status bar (level,
// zoom, cursor position, its map coordinates when the pyramid keeps a
// georef.json, and colour, problems), and drag and drop of a folder
// or a level file. A message too long for the status bar is shortened in
// the middle there; its tooltip, and View > Levels for a level's problem,
// hold the whole text.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(ViewOptions options = {}, QWidget* parent = nullptr);

  void Open(const QString& path);
  PyramidView& view() { return *view_; }
  // The status bar's fields, for tests.
  QString LevelText() const { return level_->text(); }
  QString MapText() const { return map_->text(); }
  QString StatusMessage() const;  // whole, as the tooltip shows it
  QStringList RecentPyramids() const;
  // The table View > Levels shows: one row a level.
  QStringList LevelRows() const;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void ChooseFile();
  void ChooseFolder();
  void ShowLevels();
  void UpdateStatus();
  void RememberRecent(const QString& folder);
  void FillRecentMenu();
  void ReadGeoref();

  PyramidView* view_;
  QMenu* recent_;
  QLabel* level_;
  QLabel* zoom_;
  QLabel* position_;
  QLabel* color_;
  QLabel* map_;
  MessageLabel* message_;
  // The open pyramid's georef.json, and PROJ set up for its system.
  std::optional<PyramidGeoref> georef_;
  std::unique_ptr<LonLatTransformer> to_lonlat_;
};

}  // namespace bmp2pyr::viewer
