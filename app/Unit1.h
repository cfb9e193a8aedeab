#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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
// The convert command runs on a thread of its own, all of it: the probe of
// the path, opening the source, planning and writing the levels, or loading
// a dataset. The GUI thread only gathers the texts, shows the progress the
// work posts to it, and shows the outcome; the quality and grey boxes reach
// the work through a copy the boxes keep current. SpeedButton3 is disabled
// as soon as it is pressed and until the work has ended; a second convert
// command meanwhile returns at once.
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
  QComboBox* ComboBox2;       // resample: "nearest" or "average"
  QLineEdit* Edit4;           // JPEG quality, read at every tile
  QCheckBox* CheckBox1;       // grey tiles, read at every tile

  // The open dialog: runs modally, returns the chosen path, or nothing when
  // the user cancels. Tests replace it with an answer of their own.
  std::function<std::optional<QString>()> OpenDialog1;
  // The application's error box, given the finished text. Tests replace it
  // to capture the text instead of blocking on a modal box.
  std::function<void(const QString&)> ErrorBox;
  // The question asked when the output folder holds the pyramid of another
  // source, given its text: true (Yes) converts again, replacing that
  // pyramid. Tests replace it to answer without a modal box.
  std::function<bool(const QString&)> ReplaceBox;
  // For tests: called on the conversion's thread before the command's work
  // with 0, and after each tile written with the tiles written so far.
  std::function<void(int64_t tiles_done)> WorkerHook;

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
  // Takes `path` as the open dialog's answer: into Edit2, its folder into
  // Edit3, Label2 hidden. Throws Error "Range check error" for a path
  // without '/' (after filling Edit2).
  void PutInputFile(const QString& path);

  // Waits for a running conversion to end and shows its outcome as its end
  // would have (a conversion the replace question starts again included);
  // returns at once when none runs. For the end of the program, whose
  // message loop no longer runs.
  void WaitForConversion();

  const bmp2pyr::ConversionRequest& State() const { return state_; }
  bmp2pyr::DatasetModel& Model() { return model_; }
  bool Converting() const { return converting_; }

  // The tooltip of SpeedButton3 while a conversion runs.
  static const QString kBusyHint;

 private:
  // What the conversion's thread leaves for the GUI thread; read after it
  // has been joined.
  struct Run {
    bmp2pyr::app::ConvertTexts texts;
    bool replaceOtherSource = false;   // the answer to the replace question
    bmp2pyr::ConversionRequest state;  // the command's copy of state_
    bool finished = false;             // RunConvertCommand's answer
    bool bitmap = false;               // the bitmap conversion ran
    std::exception_ptr error;
    // The output folder holds another source's pyramid: the folder and that
    // source, for the replace question (error stays empty).
    std::optional<std::pair<std::string, std::string>> otherSource;
    std::optional<bmp2pyr::TileProgress> lastTile;
  };

  // ConversionHost and ConvertTarget: called on the conversion's thread.
  // Settings come from the copy the boxes keep; progress is posted.
  bmp2pyr::TileSettings Settings() override;
  void ConversionStarted(int32_t level_count, int64_t tile_count) override;
  void TileEncoded(const bmp2pyr::TileProgress& progress) override;
  void WaitingForOutputFolder(const std::string& folder) override;
  void RunBitmapConversion(const bmp2pyr::ConversionRequest& request) override;
  void LoadDataset(const std::string& folder) override;

  // Starts the conversion's thread on `texts`.
  void StartCommand(const bmp2pyr::app::ConvertTexts& texts, bool replace_other_source);
  // The body of the conversion's thread.
  void RunCommand(const bmp2pyr::app::ConvertTexts& texts);
  // On the GUI thread: the thread of conversion `serial` has ended (or is
  // about to).
  void ConversionDone(int serial);
  // On the GUI thread: progress posted by conversion `serial`.
  void ShowTile(int serial, const bmp2pyr::TileProgress& progress);
  void ShowWaiting(int serial, const QString& folder);
  void PaintCounter();
  void KeepTileSettings();

  void SetConverting(bool on);
  void FitCounter();

  bmp2pyr::DatasetModel& model_;  // the conversion's thread's while one runs
  bmp2pyr::ConversionRequest state_;
  TForm2* chooser_ = nullptr;  // not owned
  bool converting_ = false;
  int serial_ = 0;  // of the latest conversion; stale posts are dropped

  std::mutex settingsMutex_;
  bmp2pyr::TileSettings tileSettings_;  // Edit4 and CheckBox1, under settingsMutex_
  Run run_;                             // the running thread's alone
  std::thread worker_;
  static constexpr int kCounterPaintMs = 40;
  QElapsedTimer counterPainted_;  // since Label6 was last painted
  int32_t counterLevel_ = 0;      // the level Label6 counts
};
