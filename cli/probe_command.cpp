// pyrtool probe: what a source image was recognised as, and how it will be
// read; no pixel is decoded.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "cli/georef_text.h"
#include "cli/probe.h"
#include "georef/georeference.h"
#include "platform/path.h"
#include "raster/open_raster.h"
#include "raster/size_guard.h"

namespace bmp2pyr::cli {
namespace {

struct ProbeOptions {
  std::string file;
  // Counted from 1, as the user types it; PrintProbe takes 1 off for the readers.
  int page = 1;
  bool json = false;
  uint64_t maxPixels = kDefaultMaxPixels;
};

}  // namespace

std::string MaxPixelsHelp() {
  return "Refuse a source of more pixels (width x height) than this, before any work; 0: no "
         "limit. Image libraries refuse a few hundred megapixels by default (Pillow above 179 "
         "million, sharp over libvips above 268 million), sized for web pictures; scans run to "
         "billions (100,000 x 70,000 is 7 gigapixels), so the default is 20 gigapixels: it "
         "refuses only headers no real scan has";
}

// Opens the raster for its description, then reads the georeference from the same path in a
// separate step. Both come before the first print, so an exception from either leaves standard
// output empty instead of holding half a result.
int PrintProbe(const std::string& file, int page, bool json, uint64_t max_pixels) {
  const std::string path = MakeAbsolute(file);
  RasterOptions options;
  options.page = page - 1;
  options.maxPixels = max_pixels;
  RasterInfo info;
  try {
    info = OpenRaster(path, options)->info();
  } catch (const PixelLimitError& e) {
    // Thrown again with the option that raises the limit added to the detail; main prints the
    // message and returns 1.
    throw Error(e.file(), e.detail() + "; --max-pixels allows more");
  }
  const bool palette = info.colorMode == ColorMode::kPalette8;
  const GeorefReading georef = ReadGeoreference(path, page - 1);
  if (json) {
    nlohmann::ordered_json j;
    j["file"] = path;
    j["format"] = info.format;
    j["form"] = info.form;
    j["width"] = info.width;
    j["height"] = info.height;
    j["colorMode"] = static_cast<int>(info.colorMode);
    // 0 when there is no palette, so the key is there for every image; the text form leaves its
    // line out instead.
    j["paletteSize"] = palette ? info.paletteSize : 0;
    j["reading"] = info.reading;
    // The null is spelled as an ordered_json so that both branches of the conditional have a
    // common type. Readers of the JSON find the key in either case.
    j["georef"] = georef.georef ? GeorefJson(*georef.georef, info.width, info.height)
                                : nlohmann::ordered_json(nullptr);
    j["georefWarnings"] = georef.warnings;
    std::printf("%s\n", j.dump(2).c_str());
    return 0;
  }
  std::printf("file             %s\n", Printable(path).c_str());
  std::printf("format           %s\n", info.format.c_str());
  std::printf("form             %s\n", info.form.c_str());
  std::printf("size             %d x %d\n", info.width, info.height);
  std::printf("color mode       %d (%s)\n", static_cast<int>(info.colorMode),
              palette ? "8-bit palette" : "24-bit colour");
  if (palette) std::printf("palette          %d entries\n", info.paletteSize);
  std::printf("reading          %s\n", info.reading.c_str());
  if (georef.georef) {
    PrintGeorefText(*georef.georef, info.width, info.height);
  } else {
    std::printf("georeference     none\n");
  }
  // Outside the test above, so an image without a georeference still shows its warnings.
  for (const std::string& w : georef.warnings) std::printf("warning: %s\n", w.c_str());
  return 0;
}

void AddProbeCommand(CLI::App& app, CommandAction& action) {
  // Shared because parsing fills it after this function has returned: the callback and the action
  // each hold a copy of the pointer, which keeps the struct alive until the command has run.
  auto options = std::make_shared<ProbeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "probe",
      "Show what a source image is recognised as (format, form, size, colour mode, "
      "palette), how it will be read, and where it lies on a map (GeoTIFF keys, else a world "
      "file beside it: .tfw, .pgw, .jgw, .bpw, .wld ...)");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("FILE", options->file, "The image")->required();
  // The lower end matters to PrintProbe, which subtracts 1: page 1 becomes index 0, and a 0 here
  // would become -1.
  cmd->add_option("--page", options->page, "The image of a multi-image TIFF, 1 the first")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  cmd->add_flag("--json", options->json, "Print JSON");
  // The check lets 0 through, since it stands for no limit.
  cmd->add_option("--max-pixels", options->maxPixels, MaxPixelsHelp())
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  // Runs during parsing and only stores the action; main calls it afterwards. The action is
  // captured by reference, so main's variable has to outlive the parse.
  cmd->callback([&action, options] {
    action = [options] {
      return PrintProbe(options->file, options->page, options->json, options->maxPixels);
    };
  });
}

}  // namespace bmp2pyr::cli
