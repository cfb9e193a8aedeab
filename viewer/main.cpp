// pyrview: shows a tile pyramid (a folder of N.pyr level files).
//   pyrview [PYRAMID_FOLDER | LEVEL_FILE]
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>

#include "viewer/main_window.h"
#include "viewer/tile_loader.h"

#ifndef BMP2PYR_VERSION
#define BMP2PYR_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  bmp2pyr::viewer::UseOneMallocArena();  // before any thread starts
  QApplication application(argc, argv);
  QApplication::setOrganizationName("bmp2pyr");
  QApplication::setApplicationName("pyrview");
  QApplication::setApplicationVersion(BMP2PYR_VERSION);
  QApplication::setWindowIcon(QIcon::fromTheme("pyrview"));
  QCommandLineParser parser;
  parser.setApplicationDescription("Shows a tile pyramid made by bmp2pyr or pyrtool convert.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("pyramid", "A pyramid folder, or one of its level files (N.pyr).");
  parser.process(application);

  bmp2pyr::viewer::MainWindow window;
  window.show();
  // Made absolute here, so the title and the recent list name the folder
  // wherever pyrview was started.
  if (!parser.positionalArguments().isEmpty()) {
    window.Open(QFileInfo(parser.positionalArguments().front()).absoluteFilePath());
  }
  return QApplication::exec();
}
