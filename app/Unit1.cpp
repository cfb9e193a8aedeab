#include "app/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <algorithm>

#include "app/Unit2.h"
#include "app/error_text.h"
#include "app/guarded.h"
#include "app/icons.h"
#include "dataset/load_dataset.h"
#include "platform/path.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/compression_names.h"
#include "pyramid/level_format.h"
#include "pyramid/source_record.h"

using bmp2pyr::app::ErrorBoxText;
using bmp2pyr::app::Guarded;

const QString TForm1::kBusyHint = QStringLiteral("a conversion is running");

namespace {

const QString kConvertHint = QStringLiteral("convert");

// The window's font: the classic 8-point dialog font has 11-pixel
// characters; where it is missing a plain sans face of that size stands in.
QFont DialogFont(int pixel_height) {
  QFont font;
  font.setFamilies({"MS Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_height);
  return font;
}

QToolButton* SpeedButton(QWidget* parent, const char* name, const QIcon& icon, const QRect& place,
                         const QString& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);  // speed buttons take no focus
  button->setToolTip(hint);
  button->setGeometry(place);
  return button;
}

template <typename T>
T* Control(QWidget* parent, const char* name, const QRect& place) {
  auto* control = new T(parent);
  control->setObjectName(name);
  control->setGeometry(place);
  return control;
}

std::optional<QString> RunOpenDialog(QWidget* parent) {
  // Not getOpenFileName: that one insists on an existing file.
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({"Images (*.bmp *.tif *.tiff *.png *.jpg *.jpeg)", "BMP (*.bmp *.BMP)",
                         "FV (*.dat *.DAT)", "All (*)"});
  dialog.selectNameFilter("Images (*.bmp *.tif *.tiff *.png *.jpg *.jpeg)");
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

QString CompressionWord(bmp2pyr::Compression kind) {
  for (const bmp2pyr::CompressionName& c : bmp2pyr::kCompressionNames) {
    if (c.kind == kind)
      return QString::fromUtf8(c.name.data(), static_cast<qsizetype>(c.name.size()));
  }
  return QString::number(static_cast<int>(kind));
}

// The counter's tooltip: which level it counts.
QString LevelTip(const bmp2pyr::TileProgress& p) {
  return QString("level %1 of %2, %3 %4")
      .arg(p.frontLevel)
      .arg(p.levelCount)
      .arg(p.frontTileCount)
      .arg(p.frontTileCount == 1 ? "tile" : "tiles");
}

}  // namespace

TForm1::TForm1(bmp2pyr::DatasetModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      model_(model) {
  setObjectName("Form1");
  setWindowTitle("bmp2pyr");
  setFont(DialogFont(11));
  setFixedSize(319, 134);  // the client area; the frame is the window manager's
  move(197, 107);

  SpeedButton1 = SpeedButton(this, "SpeedButton1", bmp2pyr::app::OpenFolderIcon(),
                             QRect(24, 16, 23, 22), "choose the input file");
  Edit2 = Control<QLineEdit>(this, "Edit2", QRect(64, 16, 241, 21));
  SpeedButton2 = SpeedButton(this, "SpeedButton2", bmp2pyr::app::DisketteIcon(),
                             QRect(24, 48, 23, 22), "choose the output folder");
  Edit3 = Control<QLineEdit>(this, "Edit3", QRect(64, 48, 241, 21));
  SpeedButton3 = SpeedButton(this, "SpeedButton3", bmp2pyr::app::ConvertIcon(),
                             QRect(24, 80, 23, 22), kConvertHint);
  Label1 = Control<QLabel>(this, "Label1", QRect(56, 88, 34, 13));
  Label1->setText("cellsize");
  // Grows to fit its text like an auto-sized label: the stand-in font can be
  // a pixel or two wider than the classic one.
  Label1->resize(std::max(34, Label1->sizeHint().width()), 13);
  Edit1 = Control<QLineEdit>(this, "Edit1", QRect(96, 80, 41, 21));
  Edit1->setText("110");
  ComboBox1 = Control<QComboBox>(this, "ComboBox1", QRect(144, 80, 57, 21));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // typed words are not added
  for (const bmp2pyr::CompressionName& c : bmp2pyr::kCompressionNames) {
    ComboBox1->addItem(QString::fromUtf8(c.name.data(), static_cast<qsizetype>(c.name.size())));
  }
  ComboBox1->setCurrentText("jpeg");
  // In the free corner below the cell size, a plain list: its two words are
  // all the choice there is.
  ComboBox2 = Control<QComboBox>(this, "ComboBox2", QRect(64, 108, 73, 21));
  ComboBox2->addItems({"nearest", "average"});
  ComboBox2->setToolTip("how each level is made from the one above");
  Edit4 = Control<QLineEdit>(this, "Edit4", QRect(209, 80, 27, 21));
  Edit4->setText("50");
  CheckBox1 = Control<QCheckBox>(this, "CheckBox1", QRect(242, 82, 57, 17));
  CheckBox1->setText("is gray");
  Label6 = Control<QLabel>(this, "Label6", QRect(144, 108, 27, 13));
  Label6->setText("count");
  Label2 = Control<QLabel>(this, "Label2", QRect(208, 104, 63, 24));
  Label2->setText(QStringLiteral("готово"));
  Label2->setFont(DialogFont(19));
  QPalette maroon = Label2->palette();
  maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
  Label2->setPalette(maroon);
  Label2->hide();

  // Focus order of the form description; the speed buttons are left out.
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, Edit3);
  setTabOrder(Edit3, ComboBox1);
  setTabOrder(ComboBox1, ComboBox2);
  setTabOrder(ComboBox2, Edit4);
  setTabOrder(Edit4, CheckBox1);
  Edit1->setFocus();

  OpenDialog1 = [this] { return RunOpenDialog(this); };
  ErrorBox = [this](const QString& text) { QMessageBox::critical(this, "bmp2pyr", text); };
  ReplaceBox = [this](const QString& text) {
    return QMessageBox::question(this, "bmp2pyr", text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };

  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
  connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
  KeepTileSettings();
  connect(Edit4, &QLineEdit::textChanged, this, [this] { KeepTileSettings(); });
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { KeepTileSettings(); });
}

TForm1::~TForm1() {
  // The work uses this window's members to its end; its outcome has no one
  // to be shown to any more.
  if (worker_.joinable()) worker_.join();
}

void TForm1::ShowError(const QString& message) { ErrorBox(ErrorBoxText(message)); }

void TForm1::PutOutputFolder(const QString& folder) {
  Edit3->setText(folder);
  Edit3->setCursorPosition(static_cast<int>(folder.size()));
}

void TForm1::PutInputFile(const QString& path) {
  Edit2->setText(path);
  Edit2->setCursorPosition(static_cast<int>(path.size()));
  PutOutputFolder(QString::fromStdString(bmp2pyr::app::WindowFolderOfPath(path.toStdString())));
  Label2->hide();
}

void TForm1::SpeedButton1Click() {
  Guarded(*this, [this] {
    const std::optional<QString> chosen = OpenDialog1();
    if (chosen) PutInputFile(*chosen);
  });
}

void TForm1::SpeedButton2Click() {
  Guarded(*this, [this] {
    // show() runs the chooser's FormShow when it was hidden.
    chooser_->show();
    chooser_->raise();
    chooser_->activateWindow();
    // Also when it was open already: a folder typed meanwhile is replaced.
    PutOutputFolder(chooser_->Directory());
  });
}

void TForm1::SpeedButton3Click() {
  if (converting_) return;  // the one conversion state is in use
  Guarded(*this, [this] {
    StartCommand(
        {Edit2->text().toStdString(), Edit3->text().toStdString(), Edit1->text().toStdString(),
         ComboBox1->currentText().toStdString(), ComboBox2->currentText().toStdString()},
        false);
  });
}

void TForm1::StartCommand(const bmp2pyr::app::ConvertTexts& texts, bool replace_other_source) {
  SetConverting(true);
  ++serial_;
  counterLevel_ = 0;
  // The thread works on a copy: State() stays what the last command left
  // until this one has ended.
  run_ = Run{};
  run_.texts = texts;
  run_.replaceOtherSource = replace_other_source;
  run_.state = state_;
  try {
    worker_ = std::thread([this, texts] { RunCommand(texts); });
  } catch (...) {
    SetConverting(false);
    throw;
  }
}

void TForm1::RunCommand(const bmp2pyr::app::ConvertTexts& texts) {
  try {
    if (WorkerHook) WorkerHook(0);
    run_.finished = bmp2pyr::app::RunConvertCommand(texts, run_.state, *this);
  } catch (const bmp2pyr::OtherSourceError& e) {
    // Not an error yet: the user is asked first.
    run_.otherSource.emplace(e.file(), e.otherSource());
  } catch (...) {
    // Shown on the GUI thread, through the handlers' one catch list.
    run_.error = std::current_exception();
  }
  QMetaObject::invokeMethod(
      this, [this, serial = serial_] { ConversionDone(serial); }, Qt::QueuedConnection);
}

void TForm1::WaitForConversion() {
  // A Yes to the replace question starts the conversion again.
  while (worker_.joinable()) ConversionDone(serial_);
}

void TForm1::ConversionDone(int serial) {
  // Posted by the thread as it ends; WaitForConversion may have come first,
  // and even started the next conversion, which this post is not about.
  if (serial != serial_ || !worker_.joinable()) return;
  worker_.join();
  Run run = std::move(run_);
  run_ = Run{};
  state_ = run.state;
  if (run.lastTile) {
    // The counter ends on the last tile, whatever posts are still queued.
    Label6->setText(QString::number(run.lastTile->frontTilesDone));
    Label6->setToolTip(LevelTip(*run.lastTile));
  }
  if (run.otherSource) {
    const auto& [folder, other] = *run.otherSource;
    const QString question = QString("%1 holds the pyramid of %2. Replace it?")
                                 .arg(QString::fromStdString(bmp2pyr::Printable(folder)),
                                      QString::fromStdString(bmp2pyr::Printable(other)));
    // The triangle stays disabled while the question is open: the answer
    // belongs to this command.
    if (ReplaceBox(question)) {
      if (Guarded(*this, [&] { StartCommand(run.texts, true); })) return;
    }
    // No: the folder keeps its pyramid, and nothing more is said.
    SetConverting(false);
    return;
  }
  SetConverting(false);
  Guarded(*this, [&] {
    if (run.error) std::rethrow_exception(run.error);
    if (!run.finished) return;
    Label2->show();
    if (run.bitmap && !bmp2pyr::HasTileEncoder(state_.compressionKind)) {
      // The window keeps its words for these kinds, but a pyramid without
      // pixels must not pass for a lossless one.
      ShowError(CompressionWord(state_.compressionKind) +
                " stores no pixels: the levels were written without pixel data");
    }
  });
}

void TForm1::SetConverting(bool on) {
  converting_ = on;
  // During a conversion TileEncoded paints the counter itself, at most
  // every kCounterPaintMs; turning updates back on shows the last count.
  if (!on) FitCounter();
  Label6->setUpdatesEnabled(!on);
  counterPainted_.start();
  SpeedButton3->setEnabled(!on);
  SpeedButton3->setToolTip(on ? kBusyHint : kConvertHint);
}

void TForm1::KeepTileSettings() {
  const bmp2pyr::TileSettings settings{bmp2pyr::app::QualityFromText(Edit4->text().toStdString()),
                                       CheckBox1->isChecked()};
  const std::lock_guard lock(settingsMutex_);
  tileSettings_ = settings;
}

bmp2pyr::TileSettings TForm1::Settings() {
  const std::lock_guard lock(settingsMutex_);
  return tileSettings_;
}

void TForm1::ConversionStarted(int32_t, int64_t) {}

void TForm1::FitCounter() {
  // Grows to the right like an auto-sized label, so large counts show whole.
  Label6->resize(std::max(27, Label6->sizeHint().width()), 13);
}

void TForm1::TileEncoded(const bmp2pyr::TileProgress& p) {
  run_.lastTile = p;
  QMetaObject::invokeMethod(
      this, [this, serial = serial_, p] { ShowTile(serial, p); }, Qt::QueuedConnection);
  if (WorkerHook) WorkerHook(p.allTilesDone);
}

void TForm1::ShowTile(int serial, const bmp2pyr::TileProgress& p) {
  if (serial != serial_ || !converting_) return;  // ConversionDone has shown the end
  // Levels are encoded side by side: the counter follows the lowest level
  // not complete yet, and at the end shows the last level's count.
  Label6->setText(QString::number(p.frontTilesDone));
  if (p.frontLevel != counterLevel_) {
    counterLevel_ = p.frontLevel;
    Label6->setToolTip(LevelTip(p));
  }
  // A repaint per tile would cost more than encoding the tile: the text
  // follows every tile, the pixels at most every kCounterPaintMs.
  if (counterPainted_.elapsed() >= kCounterPaintMs) {
    counterPainted_.restart();
    PaintCounter();
  }
}

void TForm1::PaintCounter() {
  FitCounter();
  Label6->setUpdatesEnabled(true);
  Label6->repaint();
  Label6->setUpdatesEnabled(false);
}

void TForm1::WaitingForOutputFolder(const std::string& folder) {
  QMetaObject::invokeMethod(
      this,
      [this, serial = serial_, folder = QString::fromStdString(folder)] {
        ShowWaiting(serial, folder);
      },
      Qt::QueuedConnection);
}

void TForm1::ShowWaiting(int serial, const QString& folder) {
  // The window stays usable while another conversion writes into the
  // folder; the counter says why nothing moves.
  if (serial != serial_ || !converting_ || Label6->text() == "waiting") return;
  Label6->setText("waiting");
  Label6->setToolTip("waiting for another conversion into " + folder);
  PaintCounter();
}

void TForm1::RunBitmapConversion(const bmp2pyr::ConversionRequest& request) {
  run_.bitmap = true;
  bmp2pyr::ConversionOptions options;
  options.replaceOtherSource = run_.replaceOtherSource;
  bmp2pyr::BuildPyramid(request, *this, options);
}

void TForm1::LoadDataset(const std::string& folder) { bmp2pyr::LoadDataset(folder, model_); }
