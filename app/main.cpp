// bmp2pyr: the desktop window of the BMP to tile pyramid converter.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <string_view>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/error_text.h"
#include "app/icons.h"
#include "dataset/model.h"

namespace {

constexpr char kUsage[] =
    "Usage: bmp2pyr [FILE]\n"
    "\n"
    "The window that turns an image (BMP, TIFF, PNG, JPEG) into a tile pyramid.\n"
    "FILE is put into the input box, as if chosen in the open dialog.\n"
    "\n"
    "Options:\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the application object exists: it needs a display,
  // and these need none.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("bmp2pyr %s\n", BMP2PYR_VERSION);
      return 0;
    }
  }

  // The dataset model outlives both windows: created first, released last.
  bmp2pyr::DatasetModel model;
  QApplication application(argc, argv);
  QApplication::setApplicationName("bmp2pyr");
  QApplication::setWindowIcon(QIcon::fromTheme("bmp2pyr", bmp2pyr::app::ConvertIcon()));

  // The application object has taken its own options (-platform ...) out.
  QStringList files;
  bool options_end = false;
  for (const QString& arg : QApplication::arguments().mid(1)) {
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && arg.startsWith('-') && arg != "-") {
      std::fprintf(stderr, "bmp2pyr: unknown option %s (see bmp2pyr --help)\n", qPrintable(arg));
      return 2;
    } else {
      files << arg;
    }
  }
  if (files.size() > 1) {
    std::fputs("bmp2pyr: one file at a time (see bmp2pyr --help)\n", stderr);
    return 2;
  }

  try {
    TForm1 Form1(model);
    TForm2 Form2(Form1);  // hidden until SpeedButton2 shows it
    Form1.SetChooser(Form2);
    // Absolute: the folder chooser moves the current folder.
    if (!files.isEmpty())
      Form1.PutInputFile(QDir::cleanPath(QDir::current().absoluteFilePath(files[0])));
    Form1.show();
    QApplication::exec();
    // Closing the window ends the program once a running conversion is done.
    Form1.WaitForConversion();
  } catch (const std::exception& e) {
    // Handlers catch their own errors; this is start-up failing.
    QMessageBox::critical(nullptr, "bmp2pyr",
                          bmp2pyr::app::ErrorBoxText(QString::fromStdString(e.what())));
    return 1;
  }
  return 0;
}
