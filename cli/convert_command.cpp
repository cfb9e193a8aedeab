// pyrtool convert: raster image -> tile pyramid.
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/convert.h"
#include "cli/probe.h"
#include "platform/cores.h"
#include "platform/error.h"
#include "platform/path.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/compression_names.h"
#include "pyramid/source_record.h"

namespace bmp2pyr::cli {
namespace {

// The words --compression takes, in the window's order.
std::vector<std::string> CompressionWords() {
  std::vector<std::string> words;
  for (const CompressionName& c : kCompressionNames) words.emplace_back(c.name);
  return words;
}

// "RRGGBB" (a leading '#' allowed), or empty when `text` is not one.
volatile std::sig_atomic_t interrupted = 0;

// A signal handler may do very little, so it just sets the flag; StopIfInterrupted turns that into
// an Error later, in ordinary code.
void OnInterrupt(int) { interrupted = 1; }

// Fixed settings from the command line, a one-line progress bar on a
// terminal (in a batch, below the batch's line), and the stop after an
// interrupt.
class CommandLineHost : public ConversionHost {
 public:
  CommandLineHost(const ConvertOptions& options, bool show_progress, const SourceHooks& hooks)
      : settings_{options.quality, options.gray}, show_(show_progress), hooks_(hooks) {}
  // On a failure the host is destroyed before ConvertSource's handlers run, so the bar is gone by
  // the time the error is printed.
  ~CommandLineHost() override { Clear(); }

  TileSettings Settings() override { return settings_; }
  void ConversionStarted(int32_t, int64_t tile_count) override {
    StopIfInterrupted();
    start_ = std::chrono::steady_clock::now();
    tile_count_ = tile_count;
    // Forced past the 100 ms limit so that the bar appears at once, at zero.
    if (tile_count_ > 0) Draw(0, true);
  }
  void TileEncoded(const TileProgress& p) override {
    StopIfInterrupted();
    // The last tile is forced through as well; otherwise a quick finish could leave the bar short
    // of its final count.
    Draw(p.allTilesDone, p.allTilesDone == p.allTileCount);
  }
  void WaitingForOutputFolder(const std::string& folder) override {
    StopIfInterrupted();
    // Thrown before anything is printed. FolderBusy is not an Error, so ConvertSource's handlers
    // let it pass and RunBatch can put the source off until the others are done.
    if (hooks_.busyThrows) throw FolderBusy{};
    // However often this is called, the notice appears once per host, while the interrupt check
    // above runs on each call.
    if (told_waiting_) return;
    told_waiting_ = true;
    // Above the batch's line, which is drawn again below it.
    const bool batch_line = show_ && hooks_.batchLine;
    // Goes up to the batch's line and clears it, so that the notice takes its place.
    if (batch_line) std::fputs("\033[A\r\033[K", stderr);
    std::fprintf(stderr, "pyrtool: waiting for another conversion into %s\n",
                 Printable(folder).c_str());
    // The newline leaves the cursor on the row below the batch's line, where Draw and
    // BatchLine::End expect it.
    if (batch_line) std::fprintf(stderr, "%s\033[K\n", hooks_.batchLine(0).c_str());
  }
  // Takes the bar away, so that what follows starts on a clean line.
  void Clear() {
    // With no bar on the screen nothing is written, so a quiet or redirected run gets no escape
    // codes from here.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  static void StopIfInterrupted() {
    // This Error names no file; ConvertSource adds the source's path to it.
    if (interrupted) throw Error("interrupted");
  }
  void Draw(int64_t done, bool force) {
    if (!show_) return;
    const auto now = std::chrono::steady_clock::now();
    // Limits redrawing to about ten times a second, however fast tiles finish. A skipped draw
    // leaves last_ alone, so the wait is measured from the last real one.
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    // At least 1, because the divisions below would otherwise divide by zero when there are no
    // tiles.
    const int64_t count = std::max<int64_t>(tile_count_, 1);
    if (hooks_.batchLine) {
      // The line above, where the batch drew it before this source began.
      std::fprintf(stderr, "\033[A\r%s\033[K\n",
                   hooks_.batchLine(double(done) / double(count)).c_str());
    }
    constexpr int kBar = 30;
    // Integer division rounds down: 45 of 120 tiles fill 45 * 30 / 120 = 11 cells, leave 19 dots
    // and show as 37%.
    const int filled = static_cast<int>(done * kBar / count);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The time left assumes the average pace so far: 45 of 120 tiles in 9 s leave 9 * 75 / 45 = 15
    // s. Dashes stand in until a tile is done and half a second has passed, as an earlier estimate
    // would jump about.
    std::string left = "--:--";
    if (done > 0 && elapsed >= 0.5)
      left = ClockText(elapsed * double(tile_count_ - done) / double(done));
    // "\033[K" clears what a longer line before left behind.
    std::fprintf(stderr, "\r[%s%s] %3d%%  %lld of %lld tiles  %s elapsed, %s left\033[K",
                 std::string(filled, '#').c_str(), std::string(kBar - filled, '.').c_str(),
                 static_cast<int>(done * 100 / count), static_cast<long long>(done),
                 static_cast<long long>(tile_count_), ClockText(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  TileSettings settings_;
  // Governs the bar and the redrawing of the batch's line; the waiting notice is printed whatever
  // its value.
  bool show_;
  // Held by reference, so the hooks must outlive the host. They do in ConvertSource, where even
  // the default argument's temporary lives until the call has ended.
  const SourceHooks& hooks_;
  bool drawn_ = false;
  bool told_waiting_ = false;
  int64_t tile_count_ = 0;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_{};
};

// The keys must match the words --resample accepts: ConvertSource looks them up with at(), which
// throws std::out_of_range for a word missing here.
const std::map<std::string, Resample> kResamplings{
    {"auto", Resample::kAuto}, {"nearest", Resample::kNearest}, {"average", Resample::kAverage}};

// Handles the plain case that ConvertOptions::single describes. It returns 0 or throws; there is
// no failure code of its own.
int RunConvert(const ConvertOptions& options) {
  const std::string source = MakeAbsolute(options.sources.front());
  // The default folder is derived from the absolute source, so it is absolute too, as
  // ConvertSource requires.
  const std::string folder =
      options.out.empty() ? DefaultOutputFolder(source) : MakeAbsolute(options.out);
  ConversionResult result;
  {
    // The guard covers the conversion alone. Once this block ends, an interrupt during the
    // printing below has the effect it had before.
    InterruptGuard interrupts;
    result = ConvertSource(options, source, folder);
  }

  if (options.quiet) return 0;  // nothing on success
  for (const LevelWritten& level : result.levels) {
    std::printf("%s  %d x %d  %d %s of %d  %llu bytes\n", Printable(level.path).c_str(),
                level.header.levelWidth, level.header.levelHeight, level.tileCount,
                level.tileCount == 1 ? "tile" : "tiles", level.header.tileEdge,
                static_cast<unsigned long long>(level.bytes));
  }
  // Reached with such a compression just when --allow-empty-tiles was given, since the command's
  // callback refuses it otherwise. The option's check limits the name to the table's words, so the
  // lookup has a value.
  if (!HasTileEncoder(*CompressionNamed(options.compression))) {
    std::printf("note: \"%s\" has no tile encoder; the level files hold no pixel data\n",
                options.compression.c_str());
  }
  if (!result.colorTablePath.empty()) {
    std::printf("%s\n", Printable(result.colorTablePath).c_str());
  }
  if (!result.georefPath.empty()) std::printf("%s\n", Printable(result.georefPath).c_str());
  return 0;
}

}  // namespace

bool Interrupted() { return interrupted != 0; }

// Keeps the previous signal actions for the destructor. Neither end clears the flag: after one
// interrupt, Interrupted stays true for the rest of the process.
InterruptGuard::InterruptGuard() {
  // The braces zero sa_flags, which leaves SA_RESTART off: a blocking system call can then return
  // early with EINTR instead of being resumed after the handler.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &old_int_);
  sigaction(SIGTERM, &action, &old_term_);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

std::string ClockText(double seconds) {
  // Adding one half before the cut rounds to the nearest second, for values that are not negative:
  // 59.6 becomes 60 and prints as 1:00. Minutes are not split into hours, so 3725 s prints as
  // 62:05.
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

std::string DefaultOutputFolder(const std::string& source) {
  const std::filesystem::path path(source);
  // stem drops the last extension alone: scans/a.b.bmp gives scans/a.b.
  const std::filesystem::path folder = path.parent_path() / path.stem();
  // A name without an extension is its own stem, and so is one whose single dot comes first, such
  // as .map. The folder would then have the path of the source file itself.
  if (folder == path) {
    throw Error(source,
                "its name has no extension to name the output folder after; give one "
                "with --out");
  }
  return folder.string();
}

// Translates the options into a request, runs BuildPyramid with a CommandLineHost and rewords its
// errors for the command line. RunConvert and the batch's RunSource both come through here, which
// keeps a source's conversion the same in either; the hooks carry what differs.
ConversionResult ConvertSource(const ConvertOptions& options, const std::string& source_path,
                               const std::string& output_folder, const SourceHooks& hooks) {
  ConversionRequest request;
  request.sourcePath = source_path;
  request.outputFolder = output_folder;
  request.cellSize = options.cell;
  const std::optional<Compression> kind = CompressionNamed(options.compression);
  assert(kind);  // the parser took only the table's words
  request.compressionKind = *kind;
  request.resample = kResamplings.at(options.resample);
  // Users count pages from 1 and the request from 0, so --page 1 becomes 0. The option's range
  // keeps the result from going negative.
  request.raster.page = options.page - 1;
  if (!options.background.empty()) {
    // The option's validator uses the same ParseColour, so text that got this far yields a value.
    // An empty option leaves the request's own initial background in place.
    request.raster.background = *ParseColour(options.background);
  }
  request.raster.maxPixels = options.maxPixels;
  try {
    // The bar moves the cursor with escape codes, so it is shown on a terminal and left out when
    // standard error goes to a file or pipe.
    CommandLineHost host(options, !options.quiet && ::isatty(STDERR_FILENO), hooks);
    ConversionOptions run;
    run.jobs = options.jobs;
    run.waitForFolder = !options.noWait;
    run.replaceOtherSource = options.overwrite;
    ConversionResult result = BuildPyramid(request, host, run);
    // Said even with --quiet: what was left out is not in the output.
    for (const std::string& warning : result.warnings) {
      std::fprintf(stderr, "pyrtool: warning: %s\n", Printable(warning).c_str());
    }
    return result;
  } catch (const PixelLimitError& e) {
    // This handler and the next stand before the general one so that each can add the option that
    // lifts the refusal.
    throw Error(e.file(), e.detail() + "; --max-pixels allows more");
  } catch (const OtherSourceError& e) {
    throw Error(e.file(), e.detail() + "; --overwrite replaces it");
  } catch (const Error& e) {
    // An error that names no file (the encoder's, the interrupt's) is about
    // the source.
    if (!e.file().empty()) throw;
    throw Error(request.sourcePath, e.detail());
  } catch (const std::bad_alloc&) {
    // Turned into an Error because RunSource does not catch bad_alloc: this way one source too
    // large for memory counts as failed and the batch goes on to the next.
    throw Error(request.sourcePath, "out of memory");
  }
}

void AddConvertCommand(CLI::App& app, CommandAction& action) {
  // CLI11 writes parsed values into this struct through references, after this function has
  // returned. The callback holds one share and the stored action another, so the struct lives as
  // long as either needs it.
  auto options = std::make_shared<ConvertOptions>();
  CLI::App* cmd = app.add_subcommand(
      "convert", "Convert a raster image (BMP, TIFF, PNG or JPEG) into a tile pyramid");
  cmd->add_option("SOURCE", options->sources,
                  "The image: BMP (every depth, RLE, bit fields), TIFF or BigTIFF, PNG or JPEG, "
                  "recognised by its content. Several make a batch");
  CLI::Option* out =
      cmd->add_option("--out", options->out,
                      "Output folder, created when missing (default: a folder named after the "
                      "source beside it, scans/map8.bmp -> scans/map8)");
  cmd->add_option("--out-template", options->outTemplate,
                  "The output folder of each source of a batch: {stem} (map8), {name} "
                  "(map8.bmp), {dir} (the source's folder), {index} (its place in the batch, "
                  "from 1); e.g. pyramids/{stem}. Default {dir}/{stem}")
      ->excludes(out)
      ->check(CLI::Validator(
          [](const std::string& text) {
            // A trial run on a made-up path, for the sake of its message: a misspelt placeholder
            // such as {stm} is refused while the command line is parsed, before any source is
            // planned. An empty message means the template is accepted.
            std::string problem;
            ExpandOutTemplate(text, "/a/b.c", 1, &problem);
            return problem;
          },
          "TEMPLATE"));
  cmd->add_option("--from-list", options->fromList,
                  "A file naming sources, one path a line (empty lines skipped), after any "
                  "SOURCE; - reads standard input");
  cmd->add_flag("--skip-existing", options->skipExisting,
                "Skip a source whose output folder holds a whole pyramid recorded for it at its "
                "present size and modification time (the settings are not compared)");
  cmd->add_flag("--fail-fast", options->failFast,
                "Stop a batch at its first failed source (default: go on with the others)");
  cmd->add_flag("--json", options->json,
                "One JSON object per source on standard output (source, output, status, levels, "
                "bytes, seconds, error); the summary goes to standard error");
  cmd->add_option("--cell", options->cell,
                  "Tile edge in pixels; 0 makes one tile of the whole image")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  cmd->add_option("--compression", options->compression,
                  "Tile compression; lzw and rle store no pixels (the level format keeps these "
                  "kinds without pixel data) and need --allow-empty-tiles")
      ->capture_default_str()
      ->check(CLI::IsMember(CompressionWords()));
  cmd->add_flag("--allow-empty-tiles", options->allowEmptyTiles,
                "Allow a compression that stores no pixels (lzw, rle)");
  cmd->add_option("--quality", options->quality, "JPEG quality")
      ->capture_default_str()
      ->check(CLI::Range(1, 100));
  cmd->add_flag("--gray", options->gray, "Grey-scale tiles");
  cmd->add_option("--resample", options->resample,
                  "How each level is made from the one above: nearest (every second pixel; "
                  "class colours and palette values stay exact), average (the mean of each "
                  "2 x 2 block; smoother for photos and scans) or auto (nearest for a source "
                  "with a palette, average for every other)")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "nearest", "average"}));
  cmd->add_option("--page", options->page,
                  "The image of a multi-image TIFF to convert, 1 the first")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  cmd->add_option("--background", options->background,
                  "RRGGBB: the colour transparent pixels are composited onto, and the colour of "
                  "pixels an RLE bitmap leaves unwritten (default FFFFFF, white)")
      ->check(ColourValidator());
  cmd->add_option("--max-pixels", options->maxPixels, MaxPixelsHelp())
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cmd->add_flag("--overwrite", options->overwrite,
                "Replace the pyramid of another source in the output folder (its source record "
                "names another file); without it such a conversion is refused");
  cmd->add_flag("--quiet", options->quiet,
                "Print nothing on success: no progress display, no summary");
  cmd->add_flag("--no-wait", options->noWait,
                "Fail at once when another conversion is writing into the output folder "
                "(default: wait for it)");
  // The range starts at 1, so the 0 that ConvertOptions keeps for one job per core is reached by
  // leaving the option out.
  cmd->add_option("--jobs", options->jobs,
                  "Tiles encoded side by side (default: one per usable core, " +
                      std::to_string(UsableCores()) +
                      " here); the output is the same for every value")
      ->check(CLI::Range(1, 256));
  cmd->set_version_flag("--version", app.version());
  cmd->footer(
      "Rows are read once, top to bottom, in bounded memory, except where the format needs the "
      "whole image: an interlaced PNG is decoded whole into memory, and libjpeg buffers a "
      "progressive JPEG as a whole. A source with a palette of up to 256 colours (BMP of 1 to "
      "8 bits, TIFF and PNG palettes) converts with its palette and writes colorTable.txt; "
      "every other source converts as 24-bit colour. 'pyrtool probe FILE' tells what a file "
      "was recognised as. Every conversion records its source (path, size, modification "
      "time) in bmp2pyr-source.txt beside the levels; a folder whose record names another "
      "source is not replaced without --overwrite. A batch (several sources, --from-list or "
      "--out-template) converts each source in turn as it converts alone, prints a line for "
      "each and a summary, and exits 1 when any failed; two sources of one output folder are "
      "refused before any is converted. A source whose folder another conversion is writing "
      "waits until the others are done.");
  // Holds the rules that involve several options, which a check on one option cannot see. They
  // throw CLI11's own errors, so wrong usage ends as a parse error and no action is stored.
  cmd->callback([&action, options, out] {
    if (options->sources.empty() && options->fromList.empty()) {
      throw CLI::RequiredError("SOURCE (or --from-list)");
    }
    // The bool counts as 0 or 1: one SOURCE plus a list makes 2 and is refused, while a list alone
    // makes 1 and passes. If that list then names two sources, RunBatch finds that they share the
    // folder and refuses them.
    if (out->count() > 0 && options->sources.size() + !options->fromList.empty() > 1) {
      throw CLI::ValidationError("--out",
                                 "names one folder; a batch of sources takes --out-template");
    }
    const std::optional<Compression> kind = CompressionNamed(options->compression);
    if (kind && !HasTileEncoder(*kind) && !options->allowEmptyTiles) {
      throw CLI::ValidationError("--compression",
                                 "\"" + options->compression +
                                     "\" stores no pixels, only empty tiles; "
                                     "--allow-empty-tiles writes such a pyramid all the same");
    }
    // Stores the work without starting it. A single source can still take the batch path: with
    // --json, for instance, single() is false and RunBatch prints the object.
    action = [options] { return options->single() ? RunConvert(*options) : RunBatch(*options); };
  });
}

}  // namespace bmp2pyr::cli
