// pyrtool: the command-line front end of bmp2pyr.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "cli/command.h"
#include "platform/error.h"
#include "platform/path.h"

#ifndef BMP2PYR_VERSION
#define BMP2PYR_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace bmp2pyr;
  CLI::App app{
      "pyrtool - turn raster images (BMP, TIFF, PNG, JPEG) into JPEG tile pyramids, inspect and "
      "extract them, load map datasets",
      "pyrtool"};
  app.set_version_flag("--version", std::string("pyrtool ") + BMP2PYR_VERSION);
  app.require_subcommand(1);

  cli::CommandAction action;
  cli::AddConvertCommand(app, action);
  cli::AddInfoCommand(app, action);
  cli::AddProbeCommand(app, action);
  cli::AddExtractCommand(app, action);
  cli::AddSampleCommand(app, action);
  cli::AddDatasetCommand(app, action);
  cli::AddRepairCommand(app, action);
  cli::AddServeCommand(app, action);
  cli::AddExportCommand(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; every other parse problem is a
    // usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Every command names one file or folder (its positional argument); an
  // allocation that fails anywhere in it is said about that. Made before
  // the command runs: memory may be short when it is needed.
  std::string subject;
  for (const CLI::App* sub : app.get_subcommands()) {
    for (const CLI::Option* option : sub->get_options()) {
      if (option->get_positional() && option->count() > 0) {
        subject = option->results().front();
        try {
          subject = MakeAbsolute(subject);
        } catch (const std::exception&) {
          // the current folder is gone: the name as given
        }
        subject = Printable(subject);
        break;
      }
    }
  }
  // Every message on one line, "pyrtool: FILE: what is wrong".
  try {
    const int code = action();
    // A result that could not be written is no success (a full disk, a
    // closed pipe): say so, as for any other write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      throw Error("standard output", "write error");
    }
    return code;
  } catch (const Error& e) {
    std::fprintf(stderr, "pyrtool: %s\n", Printable(e.what()).c_str());
  } catch (const std::filesystem::filesystem_error& e) {
    if (e.path1().empty()) {
      std::fprintf(stderr, "pyrtool: %s\n", e.code().message().c_str());
    } else {
      std::fprintf(stderr, "pyrtool: %s: %s\n", Printable(e.path1().string()).c_str(),
                   e.code().message().c_str());
    }
  } catch (const std::bad_alloc&) {
    if (subject.empty()) {
      std::fprintf(stderr, "pyrtool: out of memory\n");
    } else {
      std::fprintf(stderr, "pyrtool: %s: out of memory\n", subject.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pyrtool: %s\n", Printable(e.what()).c_str());
  }
  return 1;
}
