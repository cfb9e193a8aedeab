#include "app/Unit2.h"

#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/Unit1.h"
#include "app/guarded.h"
#include "app/icons.h"
#include "platform/error.h"
#include "platform/path.h"

namespace fs = std::filesystem;
using bmp2pyr::app::Guarded;

namespace {

constexpr int kPathRole = Qt::UserRole;

// Absolute, without "." and "..", without a trailing '/' except at the root.
std::string NormalFolder(const std::string& text) {
  fs::path path(text);
  if (path.is_relative()) path = fs::current_path() / path;
  const std::string folder = bmp2pyr::WithoutTrailingSlashes(path.lexically_normal().string());
  return folder.empty() ? "/" : folder;
}

// "/", "/home", "/home/ann" for "/home/ann".
std::vector<std::string> FolderChain(const std::string& folder) {
  std::vector<std::string> chain{"/"};
  for (size_t start = 1; start < folder.size();) {
    const size_t end = std::min(folder.find('/', start), folder.size());
    chain.push_back(folder.substr(0, end));
    start = end + 1;
  }
  return chain;
}

std::vector<std::string> Subfolders(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  // Case-blind, as a folder list on Windows sorts.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

}  // namespace

TForm2::TForm2(TForm1& form1, std::vector<std::string> drives, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form1_(form1),
      drives_(std::move(drives)) {
  setObjectName("Form2");
  setWindowTitle(QStringLiteral("Сохранить"));
  setFont(form1.font());
  setFixedSize(221, 183);
  move(657, 111);
  // Closing the main window ends the program also while this one is open.
  setAttribute(Qt::WA_QuitOnClose, false);

  DirectoryListBox1 = new QListWidget(this);
  DirectoryListBox1->setObjectName("DirectoryListBox1");
  DirectoryListBox1->setGeometry(0, 0, 221, 153);
  DirectoryListBox1->setIconSize(QSize(14, 14));
  DriveComboBox1 = new QComboBox(this);
  DriveComboBox1->setObjectName("DriveComboBox1");
  DriveComboBox1->setGeometry(0, 160, 153, 19);
  const QIcon drive_icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const std::string& drive : drives_) {
    DriveComboBox1->addItem(drive_icon, QString::fromStdString(drive),
                            QString::fromStdString(drive));
    driveFolders_[drive] = drive;  // a drive not yet visited starts at its mount point
  }
  Button1 = new QPushButton(QStringLiteral("выбрать"), this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(159, 160, 58, 20);
  setTabOrder(DirectoryListBox1, DriveComboBox1);
  setTabOrder(DriveComboBox1, Button1);

  // The process's current folder at start-up; no change event for it.
  std::error_code ec;
  const fs::path start = fs::current_path(ec);
  directory_ = ec ? std::string("/") : NormalFolder(start.string());
  driveFolders_[bmp2pyr::app::DriveOf(drives_, directory_)] = directory_;
  FillList();
  SelectDriveOfDirectory();

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(DriveComboBox1, &QComboBox::currentIndexChanged, this,
          [this] { DriveComboBox1Change(); });
  // Double-click or Enter on a folder opens it.
  connect(DirectoryListBox1, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    Guarded(form1_, [&] { SetDirectory(item->data(kPathRole).toString()); });
  });
}

TForm2::~TForm2() = default;

void TForm2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window system's own show events come later and must not move the
  // list again; show() itself sends a non-spontaneous one.
  if (!event->spontaneous()) FormShow();
}

void TForm2::FormShow() {
  const QString text = form1_.Edit3->text();
  const bool opened = Guarded(form1_, [&] {
    if (!text.isEmpty()) SetDirectory(text);
  });
  if (!opened) return;  // the drive list stays as it is too
  SelectDriveOfDirectory();
}

void TForm2::Button1Click() { hide(); }

void TForm2::DriveComboBox1Change() {
  const std::string drive = SelectedDrive();
  if (drive.empty() || drive == bmp2pyr::app::DriveOf(drives_, directory_)) return;
  Guarded(form1_, [&] { MoveTo(driveFolders_[drive]); });
  SelectDriveOfDirectory();  // after a failure: back to the list's drive
}

void TForm2::DirectoryListBox1Change() { form1_.PutOutputFolder(Directory()); }

void TForm2::SetDirectory(const QString& folder) {
  const std::string target = NormalFolder(folder.toStdString());
  if (target != directory_) MoveTo(target);
}

QString TForm2::Drive() const {
  return QString::fromStdString(bmp2pyr::app::DriveOf(drives_, directory_));
}

void TForm2::MoveTo(const std::string& folder) {
  // chdir checks existence and permission at once, and leaves the process
  // where it was when it fails.
  if (::chdir(folder.c_str()) != 0) {
    throw bmp2pyr::Error(folder, std::string("cannot open this folder: ") + std::strerror(errno));
  }
  directory_ = folder;
  driveFolders_[bmp2pyr::app::DriveOf(drives_, directory_)] = directory_;
  FillList();
  // Unlike drive letters, a folder list on Linux can walk onto another
  // mount; the drive list follows it.
  SelectDriveOfDirectory();
  DirectoryListBox1Change();
}

void TForm2::FillList() {
  DirectoryListBox1->clear();
  const QIcon open_icon = bmp2pyr::app::OpenFolderIcon();
  const QIcon closed_icon = bmp2pyr::app::ClosedFolderIcon();
  const auto add = [&](const std::string& path, const std::string& name, size_t depth,
                       const QIcon& icon) {
    DirectoryListBox1->addItem(QString(static_cast<int>(depth) * 3, u' ') +
                               QString::fromStdString(name));
    QListWidgetItem* item = DirectoryListBox1->item(DirectoryListBox1->count() - 1);
    item->setIcon(icon);
    item->setData(kPathRole, QString::fromStdString(path));
    item->setSizeHint(
        QSize(DirectoryListBox1->fontMetrics().horizontalAdvance(item->text()) + 24, 16));
    return item;
  };
  const std::vector<std::string> chain = FolderChain(directory_);
  QListWidgetItem* current = nullptr;
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string name = i == 0 ? "/" : fs::path(chain[i]).filename().string();
    current = add(chain[i], name, i, open_icon);
  }
  const std::string prefix = directory_ == "/" ? "/" : directory_ + "/";
  for (const std::string& name : Subfolders(directory_)) {
    add(prefix + name, name, chain.size(), closed_icon);
  }
  DirectoryListBox1->setCurrentItem(current);
}

void TForm2::SelectDriveOfDirectory() {
  const int index = DriveComboBox1->findData(Drive());
  const QSignalBlocker quiet(DriveComboBox1);
  DriveComboBox1->setCurrentIndex(index);
}

std::string TForm2::SelectedDrive() const {
  return DriveComboBox1->currentData().toString().toStdString();
}
