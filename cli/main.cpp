// pyrtool: the command-line front end of bmp2pyr.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/command.h"
#include "platform/error.h"

#ifndef BMP2PYR_VERSION
#define BMP2PYR_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace bmp2pyr;
  CLI::App app{"pyrtool - turn BMP images into JPEG tile pyramids, inspect and extract them, load map datasets",
               "pyrtool"};
  app.set_version_flag("--version", std::string("pyrtool ") + BMP2PYR_VERSION);
  app.require_subcommand(1);

  cli::CommandAction action;
  cli::AddConvertCommand(app, action);
  cli::AddInfoCommand(app, action);
  cli::AddExtractCommand(app, action);
  cli::AddSampleCommand(app, action);
#ifdef BMP2PYR_WITH_DATASET
  cli::AddDatasetCommand(app, action);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; every other parse problem is a
    // usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }
  try {
    return action();
  } catch (const Error& e) {
    std::fprintf(stderr, "pyrtool: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pyrtool: %s\n", e.what());
  }
  return 1;
}
