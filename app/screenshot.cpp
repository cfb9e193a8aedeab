// Draws the two windows after a real conversion into one PNG, for the
// README: bmp2pyr_screenshot OUT.png SOURCE.bmp OUTPUT_FOLDER
// Run with QT_QPA_PLATFORM=offscreen; no display needed (see screenshot.sh).
#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "dataset/model.h"

namespace {

// A window's client area under a plain title strip with its caption; the
// offscreen platform draws no frames of its own.
QPixmap Framed(QWidget& window) {
  constexpr int kTitle = 22;
  const QPixmap client = window.grab();
  QPixmap framed(client.width() + 2, client.height() + kTitle + 1);
  framed.fill(QColor(90, 100, 120));
  QPainter p(&framed);
  p.setPen(Qt::white);
  QFont font = window.font();
  font.setBold(true);
  font.setPixelSize(12);
  p.setFont(font);
  p.drawText(QRect(8, 0, framed.width() - 16, kTitle), Qt::AlignVCenter, window.windowTitle());
  p.drawPixmap(1, kTitle, client);
  return framed;
}

}  // namespace

int main(int argc, char** argv) {
  bmp2pyr::DatasetModel model;
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: bmp2pyr_screenshot OUT.png SOURCE.bmp OUTPUT_FOLDER\n");
    return 2;
  }
  // Before the chooser moves the current folder.
  const QString png = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  TForm1 Form1(model);
  TForm2 Form2(Form1);
  Form1.SetChooser(Form2);
  bool failed = false;
  Form1.ErrorBox = [&failed](const QString& text) {
    std::fprintf(stderr, "bmp2pyr_screenshot: %s\n", qPrintable(text));
    failed = true;
  };
  Form1.show();
  Form1.Edit2->setText(QString::fromLocal8Bit(argv[2]));
  Form1.Edit3->setText(QString::fromLocal8Bit(argv[3]));
  Form1.SpeedButton3Click();
  Form1.WaitForConversion();
  Form1.SpeedButton2Click();
  QApplication::processEvents();
  if (failed) return 1;

  const QPixmap main_window = Framed(Form1);
  const QPixmap chooser = Framed(Form2);
  constexpr int kGap = 16;
  QPixmap shot(kGap + main_window.width() + kGap + chooser.width() + kGap,
               kGap + std::max(main_window.height(), chooser.height()) + kGap);
  shot.fill(QColor(235, 238, 242));
  QPainter p(&shot);
  p.drawPixmap(kGap, kGap, main_window);
  p.drawPixmap(kGap + main_window.width() + kGap, kGap, chooser);
  p.end();
  if (!shot.save(png)) {
    std::fprintf(stderr, "bmp2pyr_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
