#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "app/mounts.h"

class TForm1;

// The folder chooser "Сохранить": a folder list and a drive list (the mount
// points of real file systems). Every move of the folder list writes the
// folder into the main window's Edit3 and makes it the process's current
// folder. "выбрать" only hides the window. It starts hidden, in the current
// folder of the process, and keeps its folder while hidden.
class TForm2 : public QWidget {
  Q_OBJECT

 public:
  // `drives`: the mount points to offer, "/" among them.
  explicit TForm2(TForm1& form1, std::vector<std::string> drives = bmp2pyr::app::ReadDrives(),
                  QWidget* parent = nullptr);
  ~TForm2() override;

  // Owned by the window (Qt parent ownership).
  QListWidget* DirectoryListBox1;  // ancestors from "/", the folder, its subfolders
  QComboBox* DriveComboBox1;
  QPushButton* Button1;  // "выбрать"

  // The handlers; errors go to the main window's error box.
  void Button1Click();
  void DriveComboBox1Change();
  void DirectoryListBox1Change();
  void FormShow();

  // The folder list's current folder: absolute, no trailing '/' but at "/".
  QString Directory() const { return QString::fromStdString(directory_); }
  // Moves the folder list to `folder` (relative: to the current folder).
  // Throws bmp2pyr::Error when it cannot be entered; the list then stays.
  void SetDirectory(const QString& folder);
  // The drive (mount point) of the current folder.
  QString Drive() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void MoveTo(const std::string& folder);
  void FillList();
  void SelectDriveOfDirectory();
  std::string SelectedDrive() const;

  TForm1& form1_;
  std::vector<std::string> drives_;
  // Each drive's current folder, as Windows keeps one per drive letter.
  std::map<std::string, std::string> driveFolders_;
  std::string directory_;
};
