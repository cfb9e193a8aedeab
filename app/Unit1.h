#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/convert_command.h"
#include "dataset/model.h"
#include "pyramid/conversion.h"
#include "pyramid/conversion_host.h"

class TForm2;

// The main window "bmp2pyr": it gathers the settings, runs the convert
// command and shows its progress. It owns the one conversion state of the
// program, which lives as long as the window, and works on the dataset model
// it is given (created before the window, released after it).
//
// Conversions run on the GUI thread; after every tile the window shows the
// count and lets pending events run, so it repaints and stays usable. While
// a conversion runs, SpeedButton3 is disabled and a second convert command
// returns at once.
class TForm1 : public QWidget,
               private bmp2pyr::ConversionHost,
               private bmp2pyr::app::ConvertTarget {
  Q_OBJECT

 public:
  explicit TForm1(bmp2pyr::DatasetModel& model, QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls under the names of the form description. The window owns
  // them (Qt parent ownership).
  QToolButton* SpeedButton1;  // open folder: choose the input file
  QLabel* Label1;             // "cellsize"
  QLabel* Label6;             // tiles done in the current level
  QLineEdit* Edit1;           // cell size
  QToolButton* SpeedButton2;  // diskette: open the folder chooser
  QToolButton* SpeedButton3;  // green triangle: convert
  QLabel* Label2;             // "готово", shown when a command has finished
  QLineEdit* Edit2;           // input file
  QLineEdit* Edit3;           // output folder
  QComboBox* ComboBox1;       // compression
  QLineEdit* Edit4;           // JPEG quality, read at every tile
  QCheckBox* CheckBox1;       // grey tiles, read at every tile

  // The open dialog: runs modally, returns the chosen path, or nothing when
  // the user cancels. Tests replace it with an answer of their own.
  std::function<std::optional<QString>()> OpenDialog1;
  // The application's error box, given the finished text. Tests replace it
  // to capture the text instead of blocking on a modal box.
  std::function<void(const QString&)> ErrorBox;

  // The folder chooser, created after this window; must be set before
  // SpeedButton2Click runs.
  void SetChooser(TForm2& chooser) { chooser_ = &chooser; }

  // The handlers. Each catches what the work throws and shows it in the
  // error box; the window goes on.
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();

  // Shows `message` in the error box with the full-stop rule applied.
  void ShowError(const QString& message);
  // Puts `folder` into Edit3 with the caret at its end.
  void PutOutputFolder(const QString& folder);

  const bmp2pyr::ConversionRequest& State() const { return state_; }
  bmp2pyr::DatasetModel& Model() { return model_; }
  bool Converting() const { return converting_; }

  // The tooltip of SpeedButton3 while a conversion runs.
  static const QString kBusyHint;

 private:
  // ConversionHost: the settings are read from the boxes at every tile.
  bmp2pyr::TileSettings Settings() override;
  void ConversionStarted(int32_t level_count, int64_t tile_count) override;
  void TileEncoded(const bmp2pyr::TileProgress& progress) override;
  void WaitingForOutputFolder(const std::string& folder) override;

  // ConvertTarget: the real work.
  void RunBitmapConversion(const bmp2pyr::ConversionRequest& request) override;
  void LoadDataset(const std::string& folder) override;

  void SetConverting(bool on);
  void FitCounter();

  bmp2pyr::DatasetModel& model_;
  bmp2pyr::ConversionRequest state_;
  TForm2* chooser_ = nullptr;  // not owned
  bool converting_ = false;
  static constexpr int kCounterPaintMs = 40;
  QElapsedTimer counterPainted_;  // since Label6 was last painted
  int32_t counterLevel_ = 0;      // the level Label6 counts
};
