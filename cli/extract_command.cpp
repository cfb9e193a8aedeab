// pyrtool extract: a rectangle of a level as an ordinary picture, or one
// tile's payload as it is stored.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "extract/extract.h"
#include "extract/image_writer.h"
#include "platform/path.h"
#include "pyramid/level_format.h"
#include "pyramid/pyramid_reader.h"

namespace bmp2pyr::cli {
namespace {

// Copies a region of one pyramid level into a picture file, or one stored tile into a JPEG file,
// and reports what was written. The parse callback settles all that can be judged without opening
// the pyramid: level, region syntax, output extension and which options go together. RunExtract
// then makes the paths absolute, calls Extract and prints the result to stdout, with warnings and
// damaged tiles on stderr. Whether a region lies within the level is known only from Extract, so
// that one request error is handled at run time.
struct ExtractOptions {
  std::string pyramid;
  int level = 1;
  std::string region;
  int64_t tile = -1;
  std::string out;
  std::string damaged = "refuse";
};

// "X,Y,W,H": four decimal numbers, X and Y from 0, W and H from 1.
bool ParseRegion(const std::string& text, PixelRect& rect) {
  int64_t v[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    // Demands at least one digit per number, so "1,,3,4" is refused and not read as a zero.
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    v[i] = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      v[i] = v[i] * 10 + (text[pos++] - '0');
      // Tested after every digit, so the value never passes INT32_MAX before the next
      // multiplication and the int64_t cannot overflow however long the text is. 2147483647 is
      // accepted, 2147483648 is not.
      if (v[i] > INT32_MAX) return false;
    }
    // The size test comes first, so text[pos] is never read past the end; the increment steps over
    // the comma. The fourth number needs none.
    if (i < 3 && (pos >= text.size() || text[pos++] != ',')) return false;
  }
  if (pos != text.size() || v[2] == 0 || v[3] == 0) return false;
  // The casts lose nothing, as each value is at most INT32_MAX. The sum of x and width is not
  // limited here and may not fit in an int32_t.
  rect = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
          static_cast<int32_t>(v[3])};
  return true;
}

// Returns 2 for a region outside the level and lets other exceptions pass to the caller. Damaged
// tiles that were filled still count as success and return 0, so a script has to read stderr to
// notice them.
int RunExtract(const ExtractOptions& options, const ExtractRequest& parsed) {
  ExtractRequest request = parsed;
  request.pyramid = MakeAbsolute(options.pyramid);
  request.out = MakeAbsolute(options.out);
  ExtractResult r;
  try {
    r = Extract(request);
  } catch (const RegionOutsideLevel& e) {
    // Known only once the level is open, and still the request's fault.
    std::fprintf(stderr, "pyrtool: %s\n", Printable(e.what()).c_str());
    return 2;
  }
  for (const std::string& warning : r.warnings) {
    std::fprintf(stderr, "pyrtool: warning: %s\n", Printable(warning).c_str());
  }
  for (const DamagedTile& d : r.damagedTiles) {
    std::fprintf(stderr, "pyrtool: %s: %s; filled with black\n", Printable(r.levelPath).c_str(),
                 Printable(d.reason).c_str());
  }
  // The request decides the wording: a tile is reported with its stored size in bytes, a region
  // with the tiles that stayed black. Tiles without pixels and damaged ones are counted apart,
  // each with its own note.
  if (request.tile) {
    std::printf("%s  tile %lld of level %d, %d x %d, %lld bytes as stored\n", r.out.c_str(),
                static_cast<long long>(*request.tile), request.level, r.width, r.height,
                static_cast<long long>(r.payloadBytes));
  } else {
    std::printf("%s  %d x %d from level %d", r.out.c_str(), r.width, r.height, request.level);
    if (r.tilesWithoutPixels > 0) {
      std::printf("  (%lld %s without pixels, left black)",
                  static_cast<long long>(r.tilesWithoutPixels),
                  r.tilesWithoutPixels == 1 ? "tile" : "tiles");
    }
    if (!r.damagedTiles.empty()) {
      std::printf("  (%zu damaged %s filled with black)", r.damagedTiles.size(),
                  r.damagedTiles.size() == 1 ? "tile" : "tiles");
    }
    std::printf("\n");
  }
  // Printed on a line of its own when the result names a second file beside the picture.
  if (!r.worldFile.empty()) std::printf("%s\n", Printable(r.worldFile).c_str());
  return 0;
}

}  // namespace

void AddExtractCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* cmd = app.add_subcommand(
      "extract", "Write a rectangle of a pyramid level as PNG, JPEG, TIFF or BMP, or one tile");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("PYRAMID", options->pyramid, "The pyramid's folder, or one of its N.pyr files")
      ->required();
  cmd->add_option("--level", options->level,
                  "Level number (default: the level file given, else 1, the full resolution)")
      ->check(CLI::Range(1, kMaxLevelNumber));
  auto* region = cmd->add_option("--region", options->region,
                                 "X,Y,W,H in the level's pixels (default: the whole level)");
  auto* tile =
      cmd->add_option("--tile", options->tile,
                      "Write tile I's JPEG payload as stored (tiles from 0, as info lists them)")
          ->check(CLI::NonNegativeNumber);
  // CLI11 makes an exclusion mutual, so one call covers both orders on the command line.
  region->excludes(tile);
  auto* damaged =
      cmd->add_option("--damaged", options->damaged,
                      "What a tile that cannot be read or decoded does: refuse the level, or fill "
                      "it with black, name it on stderr and write the rest")
          ->capture_default_str()
          ->check(CLI::IsMember({"refuse", "fill"}));
  // Only a --damaged that is actually given clashes with --tile; the default "refuse" does not
  // count as given.
  damaged->excludes(tile);
  cmd->add_option("--out", options->out,
                  "Output file; its extension picks the format (.png .jpg .tif .bmp)")
      ->required();
  cmd->callback([&action, options, cmd] {
    ExtractRequest request;
    request.level = options->level;
    // A level file given without --level names the level too.
    if (cmd->count("--level") == 0 && LevelNumberOfPath(options->pyramid) > 0) {
      request.level = LevelNumberOfPath(options->pyramid);
    }
    // Without the option the region stays unset, which stands for the whole level.
    if (cmd->count("--region") > 0) {
      PixelRect rect;
      if (!ParseRegion(options->region, rect)) {
        throw CLI::ValidationError("--region",
                                   "expected X,Y,W,H with W and H above 0: " + options->region);
      }
      request.region = rect;
    }
    request.fillDamaged = options->damaged == "fill";
    // Found here so that an unknown extension is refused as a usage error before any work starts.
    // The value itself serves only the tile test below; the request carries the output path.
    ImageFormat format;
    if (!ImageFormatOf(options->out, format)) {
      throw CLI::ValidationError("--out",
                                 "the extension picks the format: .png, .jpg, .jpeg, "
                                 ".tif, .tiff or .bmp: " +
                                     options->out);
    }
    if (cmd->count("--tile") > 0) {
      // The payload is written without decoding, so another extension would put a JPEG stream
      // under a wrong name.
      if (format != ImageFormat::kJpeg) {
        throw CLI::ValidationError("--out",
                                   "a tile is written as stored, a JPEG stream: name it .jpg");
      }
      request.tile = options->tile;
    }
    // Both captures outlive this callback: options through the shared pointer, request as a copy.
    // The paths are still missing from it and are added by RunExtract.
    action = [options, request] { return RunExtract(*options, request); };
  });
}

}  // namespace bmp2pyr::cli
