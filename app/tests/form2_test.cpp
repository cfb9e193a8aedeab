// The folder chooser: shown at Edit3's folder, every move written into Edit3
// and made the current folder, a bad folder refused, drives with their own
// current folders.
#include <unistd.h>

#include <QtTest>
#include <filesystem>
#include <string>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "tests/bmp_fixture.h"

namespace fs = std::filesystem;
using bmp2pyr::testing::TempFolder;

namespace {

// A folder tree: a/{x,y}, b/inner; b stands for a second mounted drive.
struct Tree {
  Tree() {
    for (const char* sub : {"a/x", "a/Y", "b/inner"}) fs::create_directories(dir.path() / sub);
  }
  QString operator/(const char* sub) const { return QString::fromStdString(dir / sub); }
  QString Root() const { return QString::fromStdString(dir.path().string()); }
  TempFolder dir;
};

struct Windows {
  explicit Windows(const Tree& tree) : Form2(Form1, {"/", (tree / "b").toStdString()}) {
    Form1.SetChooser(Form2);
    Form1.ErrorBox = [this](const QString& text) { errors << text; };
  }
  bmp2pyr::DatasetModel model;
  TForm1 Form1{model};
  TForm2 Form2;
  QStringList errors;
};

QString CurrentFolder() { return QString::fromStdString(fs::current_path().string()); }

QStringList ItemPaths(const QListWidget& list) {
  QStringList paths;
  for (int i = 0; i < list.count(); ++i) paths << list.item(i)->data(Qt::UserRole).toString();
  return paths;
}

QListWidgetItem* ItemFor(const QListWidget& list, const QString& path) {
  for (int i = 0; i < list.count(); ++i) {
    if (list.item(i)->data(Qt::UserRole).toString() == path) return list.item(i);
  }
  return nullptr;
}

}  // namespace

class Form2Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { start_ = fs::current_path(); }
  void cleanup() { fs::current_path(start_); }
  void everyMoveWritesEdit3AndTheCurrentFolder();
  void badOrEmptyFolderLeavesTheListWhereItWas();
  void drivesRememberTheirFolders();

 private:
  fs::path start_;
};

void Form2Test::everyMoveWritesEdit3AndTheCurrentFolder() {
  const Tree tree;
  Windows w(tree);
  QVERIFY(w.Form2.isHidden());
  QCOMPARE(w.Form2.windowTitle(), QString::fromUtf8("Сохранить"));
  QCOMPARE(w.Form2.Button1->text(), QString::fromUtf8("выбрать"));

  w.Form1.Edit3->setText(tree / "a/");
  w.Form1.SpeedButton2->click();
  QVERIFY(w.Form2.isVisible());
  QCOMPARE(w.Form2.Directory(), tree / "a");
  QCOMPARE(w.Form1.Edit3->text(), tree / "a");
  QCOMPARE(w.Form1.Edit3->cursorPosition(), int(w.Form1.Edit3->text().size()));
  QCOMPARE(CurrentFolder(), tree / "a");
  // Ancestors from the root, the folder, its subfolders sorted without case.
  QStringList expected{"/"};
  for (const QString& part : tree.Root().split('/', Qt::SkipEmptyParts)) {
    expected << (expected.size() == 1 ? "" : expected.back()) + "/" + part;
  }
  expected << tree / "a" << tree / "a/x" << tree / "a/Y";
  QCOMPARE(ItemPaths(*w.Form2.DirectoryListBox1), expected);

  // Enter opens a subfolder.
  w.Form2.DirectoryListBox1->setCurrentItem(ItemFor(*w.Form2.DirectoryListBox1, tree / "a/x"));
  QTest::keyClick(w.Form2.DirectoryListBox1, Qt::Key_Return);
  QCOMPARE(w.Form2.Directory(), tree / "a/x");
  QCOMPARE(w.Form1.Edit3->text(), tree / "a/x");
  QCOMPARE(CurrentFolder(), tree / "a/x");

  // A double-click opens an ancestor.
  QListWidget& list = *w.Form2.DirectoryListBox1;
  QListWidgetItem* root_item = ItemFor(list, tree.Root());
  QVERIFY(root_item);
  list.scrollToItem(root_item);
  const QPoint at = list.visualItemRect(root_item).center();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
  QCOMPARE(w.Form2.Directory(), tree.Root());
  QCOMPARE(w.Form1.Edit3->text(), tree.Root());

  // Typing into Edit3 does not move the open chooser; the button again
  // puts the chooser's folder back.
  w.Form1.Edit3->setText("/");
  QCOMPARE(w.Form2.Directory(), tree.Root());
  w.Form1.SpeedButton2->click();
  QCOMPARE(w.Form1.Edit3->text(), tree.Root());

  // "выбрать" only hides.
  QTest::mouseClick(w.Form2.Button1, Qt::LeftButton);
  QVERIFY(w.Form2.isHidden());
  QCOMPARE(w.Form1.Edit3->text(), tree.Root());
  QVERIFY(w.errors.isEmpty());
}

void Form2Test::badOrEmptyFolderLeavesTheListWhereItWas() {
  const Tree tree;
  Windows w(tree);
  w.Form1.Edit3->setText(tree / "a");
  w.Form1.SpeedButton2->click();
  w.Form2.Button1Click();

  w.Form1.Edit3->setText(tree / "missing");
  w.Form1.SpeedButton2->click();
  QCOMPARE(w.errors.size(), 1);
  QVERIFY(w.errors.front().contains(tree / "missing"));
  QVERIFY(w.Form2.isVisible());  // shown all the same
  QCOMPARE(w.Form2.Directory(), tree / "a");
  QCOMPARE(w.Form1.Edit3->text(), tree / "a");  // the unchanged folder replaces the bad text
  QCOMPARE(CurrentFolder(), tree / "a");

  w.Form2.Button1Click();
  w.Form1.Edit3->clear();
  w.Form1.SpeedButton2->click();
  QCOMPARE(w.Form2.Directory(), tree / "a");
  QCOMPARE(w.Form1.Edit3->text(), tree / "a");
  QCOMPARE(w.errors.size(), 1);
}

void Form2Test::drivesRememberTheirFolders() {
  const Tree tree;
  Windows w(tree);
  QComboBox& drives = *w.Form2.DriveComboBox1;
  QCOMPARE(drives.count(), 2);
  w.Form1.Edit3->setText(tree / "a/x");
  w.Form1.SpeedButton2->click();
  QCOMPARE(drives.currentData().toString(), QString("/"));

  // A drive not visited yet opens at its mount point.
  drives.setCurrentIndex(drives.findData(tree / "b"));
  QCOMPARE(w.Form2.Directory(), tree / "b");
  QCOMPARE(w.Form1.Edit3->text(), tree / "b");
  w.Form2.SetDirectory(tree / "b/inner");

  drives.setCurrentIndex(drives.findData("/"));
  QCOMPARE(w.Form2.Directory(), tree / "a/x");
  QCOMPARE(w.Form1.Edit3->text(), tree / "a/x");
  QCOMPARE(CurrentFolder(), tree / "a/x");
  drives.setCurrentIndex(drives.findData(tree / "b"));
  QCOMPARE(w.Form2.Directory(), tree / "b/inner");
  QCOMPARE(w.Form1.Edit3->text(), tree / "b/inner");

  // Showing the chooser at a folder selects that folder's drive.
  w.Form2.Button1Click();
  drives.setCurrentIndex(drives.findData("/"));
  w.Form1.Edit3->setText(tree / "b/inner");
  w.Form1.SpeedButton2->click();
  QCOMPARE(drives.currentData().toString(), tree / "b");
  QVERIFY(w.errors.isEmpty());
}

QTEST_MAIN(Form2Test)
#include "form2_test.moc"
