// pyrview: shows a tile pyramid (a folder of N.pyr level files).
//   pyrview [PYRAMID_FOLDER | LEVEL_FILE]
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <optional>

#include "viewer/main_window.h"
#include "viewer/tile_loader.h"

#ifndef BMP2PYR_VERSION
#define BMP2PYR_VERSION "unknown"
#endif

namespace {

struct Parsed {
  std::optional<int> exitCode;  // set: exit with it, the window never opens
  QString pyramid;              // empty: none named
};

// Parses `arguments`, answering --help and --version and refusing a usage
// error (exit 2) itself. With `strict` false (before QApplication, which
// takes away Qt's own options, -platform and such), a list with an unknown
// single-dash option, and --help-all, which names Qt's options, are left
// for the strict pass.
Parsed Parse(const QStringList& arguments, bool strict) {
  QCommandLineParser parser;
  // Qt's own options are single-dash words (-platform, -reverse): never
  // letters of short options here.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription("Shows a tile pyramid made by bmp2pyr or pyrtool convert.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument("pyramid", "A pyramid folder, or one of its level files (N.pyr).",
                               "[pyramid]");
  const bool parsed = parser.parse(arguments);
  if (parser.isSet(version)) parser.showVersion();  // exits 0
  if (parser.isSet(help)) parser.showHelp(0);
  if (parser.isSet("help-all")) {
    if (!strict) return {};
    parser.process(arguments);  // shows it and exits 0
  }
  if (!parsed && !strict) {
    for (const QString& name : parser.unknownOptionNames()) {
      for (const QString& a : arguments) {
        if (a == "-" + name || a.startsWith("-" + name + "=")) return {};
      }
    }
  }
  auto usage_error = [&](const QString& what) {
    std::fprintf(stderr, "pyrview: %s\n%s", qPrintable(what), qPrintable(parser.helpText()));
    return Parsed{2, {}};
  };
  if (!parsed) return usage_error(parser.errorText());
  const QStringList named = parser.positionalArguments();
  if (named.size() > 1) {
    return usage_error(
        QString("opens one pyramid; %1 were named (%2)").arg(named.size()).arg(named.join(", ")));
  }
  return {std::nullopt, named.isEmpty() ? QString() : named.front()};
}

}  // namespace

int main(int argc, char** argv) {
  bmp2pyr::viewer::UseOneMallocArena();  // before any thread starts
  QApplication::setOrganizationName("bmp2pyr");
  QApplication::setApplicationName("pyrview");
  QApplication::setApplicationVersion(BMP2PYR_VERSION);
  // --help, --version and usage errors need no display: answered before
  // QApplication, which aborts without one (the help names the program
  // from a QCoreApplication's arguments).
  {
    const QCoreApplication early_application(argc, argv);
    if (const Parsed early = Parse(QCoreApplication::arguments(), false); early.exitCode) {
      return *early.exitCode;
    }
  }
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon::fromTheme("pyrview"));
  const Parsed parsed = Parse(QApplication::arguments(), true);
  if (parsed.exitCode) return *parsed.exitCode;

  bmp2pyr::viewer::MainWindow window;
  window.show();
  // Made absolute here, so the title and the recent list name the folder
  // wherever pyrview was started.
  if (!parsed.pyramid.isEmpty()) window.Open(QFileInfo(parsed.pyramid).absoluteFilePath());
  return QApplication::exec();
}
