// The main window driven as a user would: its texts, the open dialog, real
// conversions compared with pyrtool's, progress, the guard against a second
// conversion, work kept off the GUI thread, closing during a conversion, and
// the error box.
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "dataset/load_dataset.h"
#include "platform/folder_lock.h"
#include "pyramid/level_format.h"
#include "pyramid/source_record.h"
#include "tests/bmp_fixture.h"
#include "tests/dataset_fixture.h"

using bmp2pyr::testing::BmpRecipe;
using bmp2pyr::testing::MakeBmp;
using bmp2pyr::testing::ReadFile;
using bmp2pyr::testing::Snapshot;
using bmp2pyr::testing::TempFolder;
using bmp2pyr::testing::WriteFile;

namespace {

// Both windows wired as main() wires them, with the error box and the open
// dialog answered by the test.
struct Windows {
  Windows() {
    Form1.SetChooser(Form2);
    Form1.ErrorBox = [this](const QString& text) { errors << text; };
    Form1.OpenDialog1 = [this] { return answer; };
  }
  // The convert command, to its end.
  void Convert() {
    Form1.SpeedButton3->click();
    Form1.WaitForConversion();
  }
  // Lets events run until the conversion has ended: for tests whose
  // WorkerHook waits for the GUI thread.
  bool Finished() {
    return QTest::qWaitFor([this] { return !Form1.Converting(); }, 300000);
  }
  bmp2pyr::DatasetModel model;
  TForm1 Form1{model};
  TForm2 Form2{Form1};
  QStringList errors;
  std::optional<QString> answer;  // what the open dialog returns
};

// 40 x 36 pixels with cell 4: levels of 10 x 9 and 5 x 5 tiles, then one tile.
constexpr int kLevel1Tiles = 90;

// The files a conversion of the 24-bit sample leaves: its levels and the
// record of its source.
const QStringList kSampleFiles{"1.pyr", "2.pyr", "3.pyr", bmp2pyr::kSourceRecordName};

QStringList FileNames(const std::filesystem::path& folder) {
  QStringList names;
  for (const auto& [name, bytes] : Snapshot(folder)) names << QString::fromStdString(name);
  return names;
}

std::string WriteSample(const TempFolder& dir, int bits) {
  BmpRecipe recipe;
  recipe.width = 40;
  recipe.height = 36;
  recipe.bits = bits;
  const std::string path = dir / "city.bmp";
  WriteFile(path, MakeBmp(recipe));
  return path;
}

int RunPyrtool(const QStringList& args) {
  QProcess pyrtool;
  pyrtool.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // its summary is not needed
  pyrtool.start(PYRTOOL_PATH, args);
  if (!pyrtool.waitForFinished(-1) || pyrtool.exitStatus() != QProcess::NormalExit) return -1;
  return pyrtool.exitCode();
}

// The payload of tile `i` of a level file, by its index of end offsets.
QByteArray TilePayload(const std::string& level_file, int i) {
  const std::vector<uint8_t> bytes = ReadFile(level_file);
  const auto u32 = [&](size_t at) {
    return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 |
           uint32_t{bytes.at(at + 2)} << 16 | uint32_t{bytes.at(at + 3)} << 24;
  };
  const uint32_t begin = i == 0 ? u32(18) : u32(22 + 4 * (i - 1));
  const uint32_t end = u32(22 + 4 * i);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()) + begin, end - begin);
}

// Runs `body` on the GUI thread and waits for it: for WorkerHooks.
template <typename Body>
void OnGuiThread(TForm1& form, Body body) {
  QMetaObject::invokeMethod(&form, body, Qt::BlockingQueuedConnection);
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void startsWithTheFormsTexts();
  void openDialogAnsweredAndCancelled();
  void label2AndTheErrorBox();
  void missingPathIsAnError();
  void conversionMatchesPyrtool_data();
  void conversionMatchesPyrtool();
  void progressAndTheGuardAgainstASecondConversion();
  void nothingOfAConversionRunsOnTheGuiThread();
  void qualityChangeAppliesToLaterTiles();
  void waitsForAnotherWriterWithoutBlocking();
  void asksBeforeReplacingAnotherSourcesPyramid_data();
  void asksBeforeReplacingAnotherSourcesPyramid();
  void datasetFileLoadsTheDataset_data();
  void datasetFileLoadsTheDataset();
  void closingDuringAConversionEndsTheProgramAfterIt();
};

void Form1Test::startsWithTheFormsTexts() {
  Windows w;
  QCOMPARE(w.Form1.windowTitle(), QString("bmp2pyr"));
  QCOMPARE(w.Form1.Edit1->text(), QString("110"));
  QCOMPARE(w.Form1.ComboBox1->currentText(), QString("jpeg"));
  QCOMPARE(w.Form1.ComboBox2->currentText(), QString("nearest"));
  QCOMPARE(w.Form1.Edit4->text(), QString("50"));
  QVERIFY(!w.Form1.CheckBox1->isChecked());
  QCOMPARE(w.Form1.Label6->text(), QString("count"));
  QCOMPARE(w.Form1.Label2->text(), QString::fromUtf8("готово"));
  QVERIFY(w.Form1.Label2->isHidden());
  QVERIFY(w.Form2.isHidden());
  // Tab walks the boxes in the form's order; the speed buttons never get focus.
  w.Form1.show();
  QVERIFY(QTest::qWaitForWindowActive(&w.Form1));
  const QList<QWidget*> order{w.Form1.Edit1,     w.Form1.Edit2,     w.Form1.Edit3,
                              w.Form1.ComboBox1, w.Form1.ComboBox2, w.Form1.Edit4,
                              w.Form1.CheckBox1, w.Form1.Edit1};
  w.Form1.Edit1->setFocus();
  for (qsizetype i = 1; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), order[i]);
  }
}

void Form1Test::openDialogAnsweredAndCancelled() {
  Windows w;
  w.Form1.Edit2->setText("/typed/a.bmp");
  w.Form1.Edit3->setText("/typed");
  w.Form1.Label2->show();

  w.answer = std::nullopt;  // cancelled: nothing changes
  w.Form1.SpeedButton1->click();
  QCOMPARE(w.Form1.Edit2->text(), QString("/typed/a.bmp"));
  QCOMPARE(w.Form1.Edit3->text(), QString("/typed"));
  QVERIFY(!w.Form1.Label2->isHidden());

  w.answer = QString::fromUtf8("/data/карты/city.bmp");
  w.Form1.SpeedButton1->click();
  QCOMPARE(w.Form1.Edit2->text(), QString::fromUtf8("/data/карты/city.bmp"));
  QCOMPARE(w.Form1.Edit2->cursorPosition(), int(w.Form1.Edit2->text().size()));
  QCOMPARE(w.Form1.Edit3->text(), QString::fromUtf8("/data/карты"));
  QCOMPARE(w.Form1.Edit3->cursorPosition(), int(w.Form1.Edit3->text().size()));
  QVERIFY(w.Form1.Label2->isHidden());

  w.answer = QString("/top.bmp");  // the root folder is the empty text
  w.Form1.SpeedButton1->click();
  QCOMPARE(w.Form1.Edit3->text(), QString());
  QVERIFY(w.errors.isEmpty());

  w.answer = QString("top.bmp");  // no folder to cut: the window's own words
  w.Form1.SpeedButton1->click();
  QCOMPARE(w.errors, QStringList{"Range check error."});
}

void Form1Test::label2AndTheErrorBox() {
  const TempFolder dir;
  Windows w;
  const std::string bmp = WriteSample(dir, 24);

  w.Convert();  // empty path: nothing
  QVERIFY(w.Form1.Label2->isHidden());

  // A dataset path without '/': the error box, no reader, no label.
  w.Form1.Edit2->setText("struct.dat");
  w.Convert();
  QCOMPARE(w.errors, QStringList{"Range check error."});
  QVERIFY(w.Form1.Label2->isHidden());
  QVERIFY(w.model == bmp2pyr::DatasetModel{});

  // The window goes on: a conversion then works and shows the label.
  w.Form1.Edit2->setText(QString::fromStdString(bmp));
  w.Form1.Edit1->setText("4");
  w.Convert();
  QCOMPARE(w.errors.size(), 1);
  QVERIFY(!w.Form1.Label2->isHidden());

  // Neither typing a path, an empty path nor a failed command hides it.
  w.Form1.Edit2->clear();
  QTest::keyClicks(w.Form1.Edit2, "/nowhere/x.bmp");
  QVERIFY(!w.Form1.Label2->isHidden());
  w.Convert();
  QCOMPARE(w.errors.size(), 2);
  QVERIFY(!w.Form1.Label2->isHidden());
  w.Form1.Edit2->clear();
  w.Convert();
  QVERIFY(!w.Form1.Label2->isHidden());
}

// A typo is not an empty dataset: a path naming nothing is refused, unless
// it is a dataset's (datasetFileLoadsTheDataset).
void Form1Test::missingPathIsAnError() {
  const TempFolder dir;
  Windows w;
  for (const char* name : {"scan.tif", "scan"}) {
    const QString path = QString::fromStdString(dir / name);
    w.errors.clear();
    w.Form1.Edit2->setText(path);
    w.Convert();
    QCOMPARE(w.errors, QStringList{path + ": cannot open: No such file or directory."});
    QVERIFY(w.Form1.Label2->isHidden());
    QVERIFY(Snapshot(dir.path()).empty());
  }
}

void Form1Test::conversionMatchesPyrtool_data() {
  QTest::addColumn<int>("bits");
  QTest::addColumn<QString>("compression");
  QTest::addColumn<QString>("resample");
  QTest::addColumn<QString>("quality");
  QTest::addColumn<bool>("gray");
  QTest::addColumn<QString>("label6");  // the last level is one tile
  QTest::addColumn<QStringList>("notes");
  // clang-format off
  QTest::newRow("24-bit jpeg") << 24 << "jpeg" << "nearest" << "50" << false << "1" << QStringList{};
  QTest::newRow("24-bit jpeg average") << 24 << "jpeg" << "average" << "50" << false << "1" << QStringList{};
  QTest::newRow("8-bit select grey") << 8 << "select" << "nearest" << "80" << true << "1" << QStringList{};
  QTest::newRow("8-bit select average") << 8 << "select" << "average" << "80" << false << "1" << QStringList{};
  // No encoder for lzw: no tile is counted, and the window says so at the end.
  QTest::newRow("24-bit lzw") << 24 << "lzw" << "nearest" << "50" << false << "count"
      << QStringList{"lzw stores no pixels: the levels were written without pixel data."};
  QTest::newRow("8-bit rle") << 8 << "rle" << "nearest" << "50" << false << "count"
      << QStringList{"rle stores no pixels: the levels were written without pixel data."};
  // clang-format on
}

void Form1Test::conversionMatchesPyrtool() {
  QFETCH(int, bits);
  QFETCH(QString, compression);
  QFETCH(QString, resample);
  QFETCH(QString, quality);
  QFETCH(bool, gray);
  QFETCH(QString, label6);
  QFETCH(QStringList, notes);
  const TempFolder source, by_window, by_pyrtool;
  const std::string bmp = WriteSample(source, bits);

  Windows w;
  w.Form1.Edit2->setText(QString::fromStdString(bmp));
  w.Form1.Edit3->setText(QString::fromStdString(by_window.path().string()));
  w.Form1.Edit1->setText("4");
  w.Form1.ComboBox1->setCurrentText(compression);
  w.Form1.ComboBox2->setCurrentText(resample);
  w.Form1.Edit4->setText(quality);
  w.Form1.CheckBox1->setChecked(gray);
  w.Convert();
  QCOMPARE(w.errors, notes);
  QVERIFY(!w.Form1.Label2->isHidden());
  QCOMPARE(w.Form1.Label6->text(), label6);
  // The choice stays for the next command, in the box and in the state.
  QCOMPARE(w.Form1.ComboBox2->currentText(), resample);
  QCOMPARE(w.Form1.State().resample,
           resample == "average" ? bmp2pyr::Resample::kAverage : bmp2pyr::Resample::kNearest);

  QStringList args{"convert",       QString::fromStdString(bmp),
                   "--out",         QString::fromStdString(by_pyrtool.path().string()),
                   "--cell",        "4",
                   "--compression", compression,
                   "--resample",    resample,
                   "--quality",     quality,
                   "--quiet"};
  if (gray) args << "--gray";
  if (compression == "lzw" || compression == "rle") args << "--allow-empty-tiles";
  QCOMPARE(RunPyrtool(args), 0);
  const auto window_files = Snapshot(by_window.path());
  QVERIFY(window_files.count("3.pyr") == 1 && window_files.count("4.pyr") == 0);
  QCOMPARE(window_files.count("colorTable.txt"), size_t(bits == 8 ? 1 : 0));
  QVERIFY(window_files == Snapshot(by_pyrtool.path()));
}

void Form1Test::progressAndTheGuardAgainstASecondConversion() {
  const TempFolder dir, out, second_out;
  Windows w;
  const QString bmp = QString::fromStdString(WriteSample(dir, 24));
  w.Form1.Edit2->setText(bmp);
  w.Form1.Edit3->setText(QString::fromStdString(out.path().string()));
  w.Form1.Edit1->setText("4");

  // After every tile the window is looked at, once it has taken the tile's
  // report; the first time a second command is tried, and refused at once.
  QStringList counts, levels;
  bool always_blocked = true;
  w.Form1.WorkerHook = [&](int64_t tiles_done) {
    if (tiles_done == 0) return;
    OnGuiThread(w.Form1, [&] {
      counts << w.Form1.Label6->text();
      levels << w.Form1.Label6->toolTip();
      always_blocked = always_blocked && w.Form1.Converting() &&
                       !w.Form1.SpeedButton3->isEnabled() &&
                       w.Form1.SpeedButton3->toolTip() == TForm1::kBusyHint;
      if (tiles_done == 1) {
        w.Form1.Edit2->setText(bmp);
        w.Form1.Edit3->setText(QString::fromStdString(second_out.path().string()));
        w.Form1.SpeedButton3Click();
      }
    });
  };
  w.Form1.SpeedButton3->click();
  QVERIFY(w.Finished());

  QVERIFY(always_blocked);
  QCOMPARE(counts.size(), kLevel1Tiles + 25 + 1);
  // Levels are encoded side by side: the counter follows the lowest level
  // not complete yet, its tooltip naming it, so the level only goes up and
  // within a level the count never goes down. At the end it shows the last
  // level's one tile.
  const QString level1 = QString("level 1 of 3, %1 tiles").arg(kLevel1Tiles);
  const QString last = "level 3 of 3, 1 tile";
  QVERIFY(levels.contains(level1));
  int steps = 0;
  for (qsizetype i = 1; i < counts.size(); ++i) {
    if (levels[i - 1].isEmpty() || levels[i] != levels[i - 1]) continue;
    QVERIFY(counts[i].toInt() >= counts[i - 1].toInt());
    steps += counts[i].toInt() > counts[i - 1].toInt();
    if (levels[i] == level1) QVERIFY(counts[i].toInt() < kLevel1Tiles);
  }
  QVERIFY(steps > 10);  // the counter moved during the conversion
  QVERIFY(levels.indexOf(level1) < levels.lastIndexOf(levels.last()));
  QCOMPARE(w.Form1.Label6->text(), QString("1"));
  QCOMPARE(w.Form1.Label6->toolTip(), last);

  QVERIFY(w.errors.isEmpty());
  QVERIFY(Snapshot(second_out.path()).empty());
  QCOMPARE(FileNames(out.path()), kSampleFiles);
  QVERIFY(w.Form1.SpeedButton3->isEnabled());
  QVERIFY(!w.Form1.Converting());
  QVERIFY(w.Form1.SpeedButton3->toolTip() != TForm1::kBusyHint);
}

// A source that is slow to open (the hook holds the work before it opens
// anything) leaves the window taking input, the triangle disabled from the
// press on; the work, tiles included, never runs on the GUI thread.
void Form1Test::nothingOfAConversionRunsOnTheGuiThread() {
  const TempFolder dir, out;
  Windows w;
  w.Form1.Edit2->setText(QString::fromStdString(WriteSample(dir, 24)));
  w.Form1.Edit3->setText(QString::fromStdString(out.path().string()));
  w.Form1.Edit1->setText("4");
  std::promise<void> opened;
  std::shared_future<void> opening = opened.get_future().share();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::thread::id gui = std::this_thread::get_id();
  std::atomic<bool> on_gui{false};
  std::atomic<int> calls{0};
  w.Form1.WorkerHook = [&](int64_t tiles_done) {
    ++calls;
    if (std::this_thread::get_id() == gui) on_gui = true;
    if (tiles_done == 0) {
      opened.set_value();
      released.wait();  // the source is still opening
    }
  };
  w.Form1.SpeedButton3->click();
  QVERIFY(!w.Form1.SpeedButton3->isEnabled());
  QVERIFY(w.Form1.Converting());
  opening.wait();
  // Typing lands where it is typed while the source opens.
  w.Form1.Edit4->clear();
  QTest::keyClicks(w.Form1.Edit4, "9");
  QCOMPARE(w.Form1.Edit4->text(), QString("9"));
  QVERIFY(!w.Form1.SpeedButton3->isEnabled());
  QVERIFY(w.Form1.Label2->isHidden());
  release.set_value();
  QVERIFY(w.Finished());

  QVERIFY(!on_gui);
  QCOMPARE(calls.load(), 1 + kLevel1Tiles + 25 + 1);
  QVERIFY(w.errors.isEmpty());
  QVERIFY(!w.Form1.Label2->isHidden());
  QVERIFY(w.Form1.SpeedButton3->isEnabled());
  QCOMPARE(FileNames(out.path()), kSampleFiles);
}

// Another writer holds the output folder: the window waits for it with its
// event loop running and says so in the counter, then converts.
void Form1Test::waitsForAnotherWriterWithoutBlocking() {
  const TempFolder dir, out;
  Windows w;
  w.Form1.Edit2->setText(QString::fromStdString(WriteSample(dir, 24)));
  w.Form1.Edit3->setText(QString::fromStdString(out.path().string()));
  w.Form1.Edit1->setText("40");
  auto other = std::make_unique<bmp2pyr::FolderLock>(out.path().string(), bmp2pyr::LockWait{});
  w.Form1.SpeedButton3->click();
  QVERIFY(QTest::qWaitFor([&] { return w.Form1.Label6->text() == "waiting"; }, 300000));
  QCOMPARE(w.Form1.Label6->toolTip(),
           "waiting for another conversion into " + QString::fromStdString(out.path().string()));
  QVERIFY(w.Form1.Converting());
  other.reset();  // the other writer is done
  QVERIFY(w.Finished());

  QVERIFY(w.errors.isEmpty());
  QVERIFY(!w.Form1.Label2->isHidden());
  QVERIFY(std::filesystem::exists(out.path() / "1.pyr"));
}

void Form1Test::asksBeforeReplacingAnotherSourcesPyramid_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Yes: replaced") << true;
  QTest::newRow("No: left as it was") << false;
}

// The output folder holds the pyramid of another source: the window asks,
// Yes converts again over it, No leaves the folder and says nothing more.
void Form1Test::asksBeforeReplacingAnotherSourcesPyramid() {
  QFETCH(bool, yes);
  const TempFolder dir, out, fresh;
  const QString first = QString::fromStdString(WriteSample(dir, 8));
  BmpRecipe recipe;
  recipe.width = 24;
  recipe.height = 20;
  const QString second = QString::fromStdString(dir / "other.bmp");
  WriteFile(second.toStdString(), MakeBmp(recipe));

  Windows w;
  QStringList questions;
  w.Form1.ReplaceBox = [&](const QString& text) {
    questions << text;
    return yes;
  };
  w.Form1.Edit1->setText("4");
  w.Form1.Edit3->setText(QString::fromStdString(out.path().string()));
  w.Form1.Edit2->setText(first);
  w.Convert();
  w.Convert();  // the same source again is no question
  QVERIFY(w.errors.isEmpty() && questions.isEmpty());
  const auto before = Snapshot(out.path());
  w.Form1.Label2->hide();

  // As a user starts it: the outcome arrives through the event loop.
  w.Form1.Edit2->setText(second);
  w.Form1.SpeedButton3->click();
  QVERIFY(w.Finished());
  QCOMPARE(questions, QStringList{QString::fromStdString(out.path().string()) +
                                  " holds the pyramid of " + first + ". Replace it?"});
  QVERIFY(w.errors.isEmpty());
  QVERIFY(w.Form1.SpeedButton3->isEnabled());
  if (yes) {
    // The second source's pyramid, as it is made in an empty folder: the
    // first one's colour table and deeper levels gone.
    QVERIFY(!w.Form1.Label2->isHidden());
    QVERIFY(Snapshot(out.path()) != before);
    w.Form1.Edit3->setText(QString::fromStdString(fresh.path().string()));
    w.Convert();
    QVERIFY(Snapshot(out.path()) == Snapshot(fresh.path()));
    QCOMPARE(QString::fromStdString(bmp2pyr::ReadSourceRecord(out.path())->path), second);
    QCOMPARE(questions.size(), 1);
  } else {
    QVERIFY(w.Form1.Label2->isHidden());
    QVERIFY(Snapshot(out.path()) == before);
  }
}

void Form1Test::qualityChangeAppliesToLaterTiles() {
  const TempFolder dir, out, reference;
  const std::string bmp = WriteSample(dir, 24);
  QCOMPARE(RunPyrtool({"convert", QString::fromStdString(bmp), "--out",
                       QString::fromStdString(reference.path().string()), "--cell", "4",
                       "--resample", "nearest", "--quiet"}),
           0);
  Windows w;
  w.Form1.Edit2->setText(QString::fromStdString(bmp));
  w.Form1.Edit3->setText(QString::fromStdString(out.path().string()));
  w.Form1.Edit1->setText("4");
  // After the first tile the quality becomes 5. Tiles already handed to the
  // encoding threads keep the quality they were given; later ones get 5.
  w.Form1.WorkerHook = [&](int64_t tiles_done) {
    if (tiles_done == 1) OnGuiThread(w.Form1, [&] { w.Form1.Edit4->setText("5"); });
  };
  w.Form1.SpeedButton3->click();
  QVERIFY(w.Finished());
  QVERIFY(w.errors.isEmpty());

  // The first tile was made before the change. How many tiles are in the
  // encoder's hands at a time depends on the machine's cores, but the last
  // level starts after every tile of level 1 is written.
  const auto level = [](const TempFolder& dir, int n) {
    return (dir.path() / (std::to_string(n) + ".pyr")).string();
  };
  QCOMPARE(TilePayload(level(out, 1), 0), TilePayload(level(reference, 1), 0));
  QVERIFY(TilePayload(level(out, 3), 0).size() < TilePayload(level(reference, 3), 0).size());
}

void Form1Test::datasetFileLoadsTheDataset_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("a file of the dataset") << "met.dat";
  // The readers work on the folder: the file chosen need not exist.
  QTest::newRow("a missing .dat") << "x.dat";
}

void Form1Test::datasetFileLoadsTheDataset() {
  QFETCH(QString, name);
  using bmp2pyr::test::Bytes;
  const bmp2pyr::test::TempFolder dir;
  const Bytes ndps = Bytes().I16(7).U8(2).Text("OK");
  // clang-format off
  dir.Write("struct.dat", Bytes()
                              .I32(1).I32(2).I32(3).I32(4).I32(5).I32(0).I32(0).I32(0).I32(0)
                              .I32(static_cast<int32_t>(ndps.size())).I32(1)
                              .I32(1).I32(7));
  // clang-format on
  dir.Write("met.dat", Bytes().I16(5).I16(7).I16(1).I32(42).I16(3).I32(100).I32(200));
  dir.Write("sem.dat", Bytes().U8(3).I32(10).I32(20).Text("ABC"));
  dir.Write("ndps.dat", ndps);
  bmp2pyr::DatasetModel expected;
  bmp2pyr::LoadDataset(dir.path(), expected);
  QCOMPARE(expected.ndps.size(), size_t(1));

  Windows w;
  w.Form1.Edit2->setText(QString::fromStdString(dir.path() + "/") + name);
  w.Convert();
  QVERIFY(w.errors.isEmpty());
  QVERIFY(w.model == expected);
  QVERIFY(!w.Form1.Label2->isHidden());
}

void Form1Test::closingDuringAConversionEndsTheProgramAfterIt() {
  const TempFolder dir, out;
  Windows w;
  w.Form1.Edit2->setText(QString::fromStdString(WriteSample(dir, 24)));
  w.Form1.Edit3->setText(QString::fromStdString(out.path().string()));
  w.Form1.Edit1->setText("4");
  w.Form1.show();
  w.Form2.show();  // an open chooser does not keep the program alive

  // The window is closed after the first tile, as main() then ends.
  bool closed_while_converting = false;
  w.Form1.WorkerHook = [&](int64_t tiles_done) {
    if (tiles_done != 1) return;
    OnGuiThread(w.Form1, [&] {
      closed_while_converting = w.Form1.Converting();
      w.Form1.close();
    });
  };
  QTimer::singleShot(0, [&] { w.Form1.SpeedButton3->click(); });
  QCOMPARE(QApplication::exec(), 0);
  w.Form1.WaitForConversion();

  QVERIFY(closed_while_converting);
  QVERIFY(w.errors.isEmpty());
  QVERIFY(!w.Form1.Label2->isHidden());  // the command ran to its end
  QCOMPARE(FileNames(out.path()), kSampleFiles);
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
