// The convert command without widgets, the error box text and the drive list.
#include "app/convert_command.h"

#include <QtTest>
#include <climits>
#include <string>
#include <vector>

#include "app/error_text.h"
#include "app/mounts.h"
#include "dataset/load_dataset.h"
#include "platform/error.h"
#include "platform/path.h"
#include "tests/dataset_fixture.h"

using bmp2pyr::Compression;
using bmp2pyr::ConversionRequest;

namespace {

// Records what the command handed over, with the state as it was then.
class RecordingTarget : public bmp2pyr::app::ConvertTarget {
 public:
  // Copies the request, so a setting captured only after the hand-over would show as stale here
  // even if the state looks right at the end.
  void RunBitmapConversion(const ConversionRequest& request) override {
    calls.push_back("bitmap");
    atCall = request;
  }
  // The folder is joined to the call's name so that one comparison of the vector checks which work
  // ran, on what and how often.
  void LoadDataset(const std::string& folder) override { calls.push_back("dataset " + folder); }
  std::vector<std::string> calls;
  ConversionRequest atCall;
};

// A bitmap conversion that cuts the source's folder, as BuildPyramid does
// when no output folder is given, or fails on the file itself.
class FolderCuttingTarget : public bmp2pyr::app::ConvertTarget {
 public:
  // With cuts true the outcome rests on FolderOfPath; with false the conversion fails with an
  // error that has nothing to do with the folder.
  explicit FolderCuttingTarget(bool cuts) : cuts_(cuts) {}
  void RunBitmapConversion(const ConversionRequest& request) override {
    if (!cuts_) throw bmp2pyr::Error(request.sourcePath, "cannot open");
    // The result is dropped: what matters is whether cutting the folder throws.
    bmp2pyr::FolderOfPath(request.sourcePath);
  }
  void LoadDataset(const std::string&) override {}

 private:
  bool cuts_;
};

}  // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row of its
// table. QFETCH looks a column up by name, so the names in addColumn and QFETCH have to agree.
class ConvertCommandTest : public QObject {
  Q_OBJECT

 private slots:
  void command_data();
  void command();
  void bitmapWorkSeesEverySettingCaptured();
  void bitmapFolderErrorInTheWindowsWords_data();
  void bitmapFolderErrorInTheWindowsWords();
  void rasterContentIsConvertedWhateverTheName();
  void qualityFromText_data();
  void qualityFromText();
  void datasetReadersLoadTheWholeDataset();
  void errorBoxText_data();
  void errorBoxText();
  void realMountPoints();
  void driveOf_data();
  void driveOf();
};

void ConvertCommandTest::command_data() {
  QTest::addColumn<QString>("edit2");
  QTest::addColumn<QString>("edit1");
  QTest::addColumn<QString>("combo");
  QTest::addColumn<QString>("call");   // what ran: "", "bitmap", "dataset FOLDER"
  QTest::addColumn<QString>("error");  // the error thrown, "" for none
  // This and the next column hold the state expected after the command, also in rows that end in
  // an error: the settings are captured before the path is judged, so "struct.dat" fails yet
  // leaves 12 and 2.
  QTest::addColumn<int>("cellSize");
  // The numeric value of the Compression choice; the rows expect jpeg 0, lzw 1, rle 2 and select
  // 3.
  QTest::addColumn<int>("kind");

  // clang-format off
  // The state starts each row with cellSize 9, compressionKind 2,
  // sourcePath "old.bmp" and outputFolder "/old".
  QTest::newRow("empty path changes nothing") << "" << "77" << "lzw" << "" << "" << 9 << 2;
  QTest::newRow("cell 110") << "/m/a.bmp" << "110" << "jpeg" << "bitmap" << "" << 110 << 0;
  // Leading blanks are skipped and reading stops at the first letter, leaving 64.
  QTest::newRow("cell blank 64 letters") << "/m/a.bmp" << " 64abc" << "jpeg" << "bitmap" << "" << 64 << 0;
  QTest::newRow("cell minus 5") << "/m/a.bmp" << "-5" << "jpeg" << "bitmap" << "" << -5 << 0;
  // Text without digits gives 0 and does not keep the earlier 9, unlike an unknown compression
  // word, which keeps the earlier kind.
  QTest::newRow("cell letters") << "/m/a.bmp" << "abc" << "jpeg" << "bitmap" << "" << 0 << 0;
  QTest::newRow("cell empty") << "/m/a.bmp" << "" << "jpeg" << "bitmap" << "" << 0 << 0;
  // The number is beyond INT_MAX (2147483647) and is held at that limit instead of wrapping round.
  QTest::newRow("cell above 32 bits saturates")
      << "/m/a.bmp" << "99999999999" << "jpeg" << "bitmap" << "" << INT_MAX << 0;
  QTest::newRow("cell below 32 bits saturates")
      << "/m/a.bmp" << "-99999999999" << "jpeg" << "bitmap" << "" << INT_MIN << 0;
  QTest::newRow("lzw") << "/m/a.bmp" << "110" << "lzw" << "bitmap" << "" << 110 << 1;
  QTest::newRow("rle") << "/m/a.bmp" << "110" << "rle" << "bitmap" << "" << 110 << 2;
  QTest::newRow("select") << "/m/a.bmp" << "110" << "select" << "bitmap" << "" << 110 << 3;
  // The match is exact, case and blanks included, so these two rows stay at the starting kind 2.
  QTest::newRow("JPEG keeps the previous kind") << "/m/a.bmp" << "110" << "JPEG" << "bitmap" << "" << 110 << 2;
  QTest::newRow("blank jpeg keeps it") << "/m/a.bmp" << "110" << " jpeg" << "bitmap" << "" << 110 << 2;
  QTest::newRow("upper-case BMP") << "/m/A.BMP" << "110" << "jpeg" << "bitmap" << "" << 110 << 0;
  // The last letter alone decides here: the name has no extension, and the path need not exist to
  // reach the bitmap work.
  QTest::newRow("any path ending in p") << "/m/sheep" << "110" << "jpeg" << "bitmap" << "" << 110 << 0;
  // The readers are given the folder, cut at the last '/'; the file's own name does not reach
  // them.
  QTest::newRow("dat goes to the readers")
      << "/m/region/struct.dat" << "110" << "jpeg" << "dataset /m/region" << "" << 110 << 0;
  // Nothing has to exist at a path ending in ".dat", in either case, for the command to go on to
  // the readers.
  QTest::newRow("missing DAT goes to the readers")
      << "/m/region/STRUCT.DAT" << "110" << "jpeg" << "dataset /m/region" << "" << 110 << 0;
  // Relies on /tmp existing, since a path that names nothing is refused unless it ends in ".dat".
  // Cutting at the last '/' leaves "/tmp".
  QTest::newRow("trailing slash loses only it") << "/tmp/" << "110" << "jpeg" << "dataset /tmp" << "" << 110 << 0;
  // A typo is not an empty dataset.
  QTest::newRow("missing tif") << "/m/a.tif" << "110" << "jpeg" << ""
      << "/m/a.tif: cannot open: No such file or directory" << 110 << 0;
  // Differs from "/tmp/" above in that the folder does not exist, so the error comes before any
  // reader runs.
  QTest::newRow("missing folder") << "/m/region/" << "110" << "jpeg" << ""
      << "/m/region/: cannot open: No such file or directory" << 110 << 0;
  // The ".dat" ending passes the existence check, and the command then fails on cutting a folder
  // from a path without '/'.
  QTest::newRow("dataset path without slash")
      << "struct.dat" << "12" << "rle" << "" << "Range check error" << 12 << 2;
  // clang-format on
}

void ConvertCommandTest::command() {
  QFETCH(QString, edit2);
  QFETCH(QString, edit1);
  QFETCH(QString, combo);
  QFETCH(QString, call);
  QFETCH(QString, error);
  QFETCH(int, cellSize);
  QFETCH(int, kind);

  // The old path, folder and cell size differ from what the rows supply, so a value that survives
  // shows that nothing was captured over it.
  ConversionRequest state;
  state.sourcePath = "old.bmp";
  state.outputFolder = "/old";
  state.cellSize = 9;
  state.compressionKind = Compression::kRle;
  RecordingTarget target;
  // The fields go in the order of ConvertTexts: input path, output folder, cell size, compression,
  // resample. All are strings, so the compiler would not notice two swapped.
  const bmp2pyr::app::ConvertTexts texts{edit2.toStdString(), "/out", edit1.toStdString(),
                                         combo.toStdString(), "nearest"};
  // Stays empty when nothing is thrown, which matches the "" in the error column.
  QString thrown;
  bool finished = false;
  try {
    finished = bmp2pyr::app::RunConvertCommand(texts, state, target);
  } catch (const bmp2pyr::Error& e) {
    thrown = e.what();
  }

  QCOMPARE(thrown, error);
  // RecordingTarget does not throw, so a return of true and a recorded call must go together.
  QCOMPARE(finished, !call.isEmpty());
  const std::vector<std::string> expected_calls =
      call.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{call.toStdString()};
  QCOMPARE(target.calls, expected_calls);
  // Holds in every row: even the empty path replaces "old.bmp", while the output folder below then
  // stays "/old".
  QCOMPARE(QString::fromStdString(state.sourcePath), edit2);
  QCOMPARE(state.outputFolder, std::string(edit2.isEmpty() ? "/old" : "/out"));
  QCOMPARE(state.cellSize, cellSize);
  QCOMPARE(static_cast<int>(state.compressionKind), kind);
}

void ConvertCommandTest::bitmapWorkSeesEverySettingCaptured() {
  // One state serves all three commands, as the later ones check what carries over from the
  // earlier.
  ConversionRequest state;
  RecordingTarget target;
  QVERIFY(bmp2pyr::app::RunConvertCommand({"/m/a.bmp", "/out", "256", "select", "average"}, state,
                                          target));
  QCOMPARE(target.atCall.sourcePath, std::string("/m/a.bmp"));
  QCOMPARE(target.atCall.outputFolder, std::string("/out"));
  QCOMPARE(target.atCall.cellSize, 256);
  QCOMPARE(target.atCall.compressionKind, Compression::kSelect);
  QCOMPARE(target.atCall.resample, bmp2pyr::Resample::kAverage);
  // Later unknown words still find what the earlier command set.
  QVERIFY(bmp2pyr::app::RunConvertCommand({"/m/a.bmp", "", "1", "zip", "Nearest"}, state, target));
  QCOMPARE(target.atCall.compressionKind, Compression::kSelect);
  QCOMPARE(target.atCall.resample, bmp2pyr::Resample::kAverage);
  // A known word still replaces the kept one: average gives way to nearest, so the values above
  // were retained and not stuck.
  QVERIFY(bmp2pyr::app::RunConvertCommand({"/m/a.bmp", "", "1", "jpeg", "nearest"}, state, target));
  QCOMPARE(target.atCall.resample, bmp2pyr::Resample::kNearest);
}

void ConvertCommandTest::bitmapFolderErrorInTheWindowsWords_data() {
  QTest::addColumn<QString>("edit2");
  QTest::addColumn<bool>("cutsFolder");
  QTest::addColumn<QString>("error");
  // The conversion fails inside FolderOfPath, and the command is expected to report that in the
  // window's own words.
  QTest::newRow("no folder to cut") << "a.bmp" << true << "Range check error";
  QTest::newRow("a folder to cut") << "/m/a.bmp" << true << "";
  // The path has no '/' here either, but the failure is a different one, so its message must come
  // through unchanged.
  QTest::newRow("another error about the file") << "a.bmp" << false << "a.bmp: cannot open";
}

void ConvertCommandTest::bitmapFolderErrorInTheWindowsWords() {
  QFETCH(QString, edit2);
  QFETCH(bool, cutsFolder);
  QFETCH(QString, error);
  ConversionRequest state;
  FolderCuttingTarget target(cutsFolder);
  QString thrown;
  try {
    // The output folder is empty because a bitmap's own folder is needed only then.
    bmp2pyr::app::RunConvertCommand({edit2.toStdString(), "", "64", "jpeg", "nearest"}, state,
                                    target);
  } catch (const bmp2pyr::Error& e) {
    thrown = e.what();
  }
  QCOMPARE(thrown, error);
}

void ConvertCommandTest::rasterContentIsConvertedWhateverTheName() {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    bool bitmap;
  };
  // None of the names ends in 'p', so the content alone can select the bitmap work; "renamed.dat"
  // shows that it also outweighs the ".dat" ending. The lengths are given because a QByteArray
  // built from a plain literal would stop at the first zero byte.
  const Case cases[] = {
      {"sheet.tif", QByteArray("II*\0\x08\0\0\0", 8), true},
      {"sheet.TIFF", QByteArray("MM\0+\0\x08\0\0", 8), true},
      {"photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8), true},
      {"photo.jpeg", QByteArray("\xFF\xD8\xFF\xE0", 4), true},
      {"renamed.dat", QByteArray("BM\0\0", 4), true},
      {"struct.dat", QByteArray("\x01\x02\x03\x04", 4), false},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    {
      // The inner block closes the file, so its bytes are on disk before the command reads them.
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(c.bytes);
    }
    ConversionRequest state;
    RecordingTarget target;
    QVERIFY(bmp2pyr::app::RunConvertCommand({path.toStdString(), "/out", "64", "jpeg", "nearest"},
                                            state, target));
    // The file lies directly in the temporary folder, so cutting off its name gives dir.path()
    // again.
    const std::string expected = c.bitmap ? "bitmap" : "dataset " + dir.path().toStdString();
    QCOMPARE(target.calls, std::vector<std::string>{expected});
  }
}

void ConvertCommandTest::qualityFromText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("quality");
  // The leading integer, low 8 bits: the quality byte libjpeg is given.
  QTest::newRow("plain") << "50" << 50;
  // Reading stops at the blank before '%'.
  QTest::newRow("blanks and a tail") << "  75 %" << 75;
  QTest::newRow("300") << "300" << 44;
  // 256 is the first value with nothing left in its low 8 bits, so it gives the same 0 as text
  // without digits.
  QTest::newRow("256") << "256" << 0;
  // -1 has all bits set, and the low 8 of them make 255.
  QTest::newRow("-1") << "-1" << 255;
  QTest::newRow("no digits") << "abc" << 0;
  QTest::newRow("empty") << "" << 0;
}

void ConvertCommandTest::qualityFromText() {
  QFETCH(QString, text);
  QFETCH(int, quality);
  QCOMPARE(bmp2pyr::app::QualityFromText(text.toStdString()), quality);
}

void ConvertCommandTest::datasetReadersLoadTheWholeDataset() {
  using bmp2pyr::test::Bytes;
  const bmp2pyr::test::TempFolder dir;
  // Built before the files because struct.dat carries its byte count as the tenth number; taking
  // both from one object keeps them in agreement.
  const Bytes ndps = Bytes().I16(7).U8(2).Text("OK").I16(-3).U8(3).Raw({0xCC, 0xE8, 0xF0});
  // clang-format off
  dir.Write("struct.dat", Bytes()
                              .I32(1).I32(2).I32(3).I32(4).I32(5).I32(50).I32(40).I32(30).I32(-9)
                              .I32(static_cast<int32_t>(ndps.size())).I32(2)
                              .I32(1).I32(7).I32(0)
                              .I32(2).I32(-1).I32(2).I32(-5));
  // clang-format on
  dir.Write("met.dat",
            Bytes().I16(5).I16(7).I16(2).I32(42).I16(3).I32(100).I32(200).I32(300).I32(400));
  dir.Write("pan_num.dat", Bytes().I32(9));
  dir.Write("sem.dat", Bytes().U8(3).I32(10).I32(20).Text("ABC"));
  dir.Write("sem2.dat", Bytes().U8(1).I32(3).I32(4).Text("x"));
  dir.Write("ndps.dat", ndps);

  bmp2pyr::DatasetModel expected;
  bmp2pyr::LoadDataset(dir.path(), expected);
  // Without this check two models that loaded nothing would compare equal, and the test would pass
  // on empty data.
  QVERIFY(!expected.objects.empty() && !expected.ndps.empty() && !expected.sem2Table.empty());

  // A model holding another dataset's data (the window keeps one) ends up
  // the same as a fresh load.
  bmp2pyr::DatasetModel model;
  // Leftovers that the load must replace: a table appended to, or a header value kept, would make
  // the final comparison fail.
  model.objects.resize(3);
  model.semTable.resize(2);
  model.headerValue1 = 77;
  bmp2pyr::LoadDataset(dir.path(), model);
  QVERIFY(model == expected);
}

void ConvertCommandTest::errorBoxText_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  // clang-format off
  QTest::newRow("letter") << "Range check error" << "Range check error.";
  QTest::newRow("full stop") << "Cannot open." << "Cannot open.";
  QTest::newRow("below the full stop") << "Stop!" << "Stop!";
  // '-' is 0x2D and '/' in the next row is 0x2F, the two neighbours of the full stop's 0x2E, so
  // together they pin the boundary.
  QTest::newRow("hyphen is below") << "a -" << "a -";
  QTest::newRow("slash is above") << "/maps/" << "/maps/.";
  QTest::newRow("digit") << "JPEG error #42" << "JPEG error #42.";
  // The last letter is U+0430, one UTF-16 unit far above 0x2E.
  QTest::newRow("Cyrillic") << QString::fromUtf8("ошибка") << QString::fromUtf8("ошибка.");
  QTest::newRow("empty") << "" << "";
  // clang-format on
}

void ConvertCommandTest::errorBoxText() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(bmp2pyr::app::ErrorBoxText(message), shown);
}

void ConvertCommandTest::realMountPoints() {
  // The overlay line is rejected, yet "/" is expected because the list starts with it. /home is
  // mounted twice but listed once. /dev/loop0 is a path, but its squashfs type rules it out;
  // "portal" is neither a path nor of a listed type. "garbage" has fewer than three fields and is
  // skipped. The doubled backslash puts a literal "\040" into the text.
  const char* mounts =
      "overlay / overlay rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /dev tmpfs rw 0 0\n"
      "sysfs /sys sysfs ro 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 ro 0 0\n"
      "/dev/sda1 /home ext4 rw 0 0\n"
      "/dev/sdb1 /media/ann/USB\\040Stick vfat rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sda1 /home ext4 rw 0 0\n"
      "tank/data /tank/data zfs rw 0 0\n"
      "portal /run/user/1000/doc fuse.portal rw 0 0\n"
      "/dev/loop0 /snap/core/1 squashfs ro 0 0\n"
      "garbage\n";
  // In the order of the lines above, since the vectors are compared element by element.
  const std::vector<std::string> expected{"/", "/home", "/media/ann/USB Stick", "/mnt/nfs",
                                          "/tank/data"};
  QCOMPARE(bmp2pyr::app::RealMountPoints(mounts), expected);
}

void ConvertCommandTest::driveOf_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("drive");
  // clang-format off
  QTest::newRow("root") << "/" << "/";
  QTest::newRow("mount point itself") << "/home" << "/home";
  QTest::newRow("below a mount") << "/home/ann/maps" << "/home";
  // Both "/home" and "/home/ann/usb" contain this folder; the second wins with 13 characters
  // against 5.
  QTest::newRow("nested mount wins") << "/home/ann/usb/x" << "/home/ann/usb";
  // The text starts with "/home", but the next character is 'w' and not '/', so only the root
  // fits.
  QTest::newRow("name prefix is not a parent") << "/homework" << "/";
  // clang-format on
}

void ConvertCommandTest::driveOf() {
  QFETCH(QString, folder);
  QFETCH(QString, drive);
  const std::vector<std::string> drives{"/", "/home", "/home/ann/usb"};
  QCOMPARE(QString::fromStdString(bmp2pyr::app::DriveOf(drives, folder.toStdString())), drive);
}

QTEST_APPLESS_MAIN(ConvertCommandTest)
#include "convert_command_test.moc"
