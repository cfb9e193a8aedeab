// pyrtool sample: a deterministic, photo-like BMP to try the converter on.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "platform/path.h"
#include "raster/sample_bmp.h"

namespace bmp2pyr::cli {
namespace {

struct SampleOptions {
  std::string out;
  int width = 1000;
  int height = 700;
  int bits = 24;
};

}  // namespace

void AddSampleCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<SampleOptions>();
  CLI::App* cmd = app.add_subcommand("sample", "Write a deterministic, photo-like test BMP");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("OUT", options->out, "The BMP file to write")->required();
  // Each side is limited by itself, to 1 << 20 = 1048576 pixels.
  cmd->add_option("--width", options->width, "Width in pixels")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  cmd->add_option("--height", options->height, "Height in pixels")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  // Any other depth, such as 16, is a parse error: main returns 2 and the action is never run.
  cmd->add_option("--bits", options->bits, "Bits per pixel")
      ->capture_default_str()
      ->check(CLI::IsMember({8, 24}));
  cmd->callback([&action, options] {
    // The options are read when main runs the action, after the whole command line has been
    // parsed. The summary line comes after the write, so an exception from WriteSampleBmp leaves
    // it unprinted.
    action = [options] {
      const std::string path = MakeAbsolute(options->out);
      WriteSampleBmp(path, options->width, options->height, options->bits);
      std::printf("%s  %d x %d  %d-bit\n", path.c_str(), options->width, options->height,
                  options->bits);
      return 0;
    };
  });
}

}  // namespace bmp2pyr::cli
