// bmp2pyr: the desktop window of the BMP to tile pyramid converter.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/error_text.h"
#include "app/icons.h"
#include "dataset/model.h"

int main(int argc, char** argv) {
  // The dataset model outlives both windows: created first, released last.
  bmp2pyr::DatasetModel model;
  QApplication application(argc, argv);
  QApplication::setApplicationName("bmp2pyr");
  QApplication::setWindowIcon(QIcon::fromTheme("bmp2pyr", bmp2pyr::app::ConvertIcon()));
  try {
    TForm1 Form1(model);
    TForm2 Form2(Form1);  // hidden until SpeedButton2 shows it
    Form1.SetChooser(Form2);
    Form1.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    // Handlers catch their own errors; this is start-up failing.
    QMessageBox::critical(nullptr, "bmp2pyr",
                          bmp2pyr::app::ErrorBoxText(QString::fromStdString(e.what())));
    return 1;
  }
  return 0;
}
