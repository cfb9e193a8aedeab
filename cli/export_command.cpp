// pyrtool export: a pyramid as PMTiles, Deep Zoom or IIIF level 0 for a
// static web host.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command.h"
#include "export/export.h"
#include "platform/error.h"
#include "platform/path.h"

namespace bmp2pyr::cli {
namespace {

// Turns the command line into an ExportRequest, runs Export with a progress callback and prints
// one line about the result. The work has two stages: the parse callback checks and translates the
// options, then the stored action calls RunExport, which adds the absolute paths and the callback.
// That callback is also the way out on a signal: the handler sets a flag, and ProgressBar::Update
// turns it into an Error that unwinds through Export. The bar goes to stderr and the result to
// stdout, so the two can be redirected apart.
struct ExportOptions {
  std::string pyramid;
  std::string format;
  std::string out;
  std::string baseUrl;
  std::string name;
  int quality = 0;
  std::string resample = "auto";
  std::string background = "ffffff";
  bool withViewer = false;
  bool quiet = false;
};

// Set by SIGINT and SIGTERM: the export stops at the next tile by an Error,
// which takes its staged output away as any failure does.
volatile std::sig_atomic_t interrupted = 0;
// Does no more than set the flag, because very little is allowed inside a signal handler; throwing
// or printing has to wait for Update.
void OnInterrupt(int) { interrupted = 1; }

// Holds the two handlers for the length of a scope and puts the earlier ones back on every way
// out, exceptions included. Outside that scope Ctrl-C acts as it did before.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Zeroed, so no flags are set. Without SA_RESTART a signal may also end a blocking system call
    // early with EINTR.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// A one-line bar on a terminal, redrawn at most ten times a second.
class ProgressBar {
 public:
  explicit ProgressBar(bool show) : show_(show) {}
  ~ProgressBar() {
    // Returns to the first column and erases the line, so that the result or an error message
    // starts on a clean one. Nothing is sent if no bar was drawn, which keeps escape codes out of
    // redirected output.
    if (drawn_) std::fputs("\r\033[K", stderr);
  }
  void Update(int64_t done, int64_t total) {
    // Tested before show_, so that a quiet or redirected export can be interrupted too.
    if (interrupted) throw Error("interrupted");
    if (!show_) return;
    const auto now = std::chrono::steady_clock::now();
    // The last update ignores the time limit, otherwise the bar could stop short of 100%.
    if (done != total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kBar = 30;
    // Avoids a division by zero for an export of no tiles. With 50 of 200 tiles done, 50 * 30 /
    // 200 gives 7 marks and 23 dots, and 50 * 100 / 200 gives 25%. done must not exceed total, or
    // the number of dots would turn negative.
    const int64_t all = total > 0 ? total : 1;
    const int filled = static_cast<int>(done * kBar / all);
    std::fprintf(stderr, "\r[%s%s] %3d%%  %lld of %lld tiles\033[K",
                 std::string(filled, '#').c_str(), std::string(kBar - filled, '.').c_str(),
                 static_cast<int>(done * 100 / all), static_cast<long long>(done),
                 static_cast<long long>(total));
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  bool show_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// For the tests of an export killed half way: with BMP2PYR_STOP_AFTER_TILES
// set to N, the process stops itself (SIGSTOP) once N tiles are written,
// and the test kills it there, whatever the machine's speed.
int64_t StopAfterTiles() {
  const char* text = std::getenv("BMP2PYR_STOP_AFTER_TILES");
  return text ? std::atoll(text) : 0;
}

// Takes the request by value because the paths and the progress callback are filled in here, while
// the action keeps its own copy unchanged.
int RunExport(const ExportOptions& options, ExportRequest request) {
  request.pyramid = MakeAbsolute(options.pyramid);
  request.out = MakeAbsolute(options.out);
  ExportResult result;
  {
    // The block ends before anything is printed: the bar is destroyed first and clears its line,
    // then the old handlers return. The progress callback refers to bar, so it must not be called
    // after this block, although request lives on.
    InterruptGuard interrupts;
    ProgressBar bar(!options.quiet && ::isatty(STDERR_FILENO));
    const int64_t stop_after = StopAfterTiles();
    request.progress = [&bar, stop_after](int64_t done, int64_t total) {
      // The stop comes before the bar is updated. SIGSTOP cannot be caught, so the process halts
      // here, and a SIGCONT would let it go on with the next line.
      if (done == stop_after) ::raise(SIGSTOP);
      bar.Update(done, total);
    };
    try {
      result = Export(request);
    } catch (const Error& e) {
      // An Error that already names a file passes through unchanged; one without a file gets the
      // pyramid's path, so the user sees which input it concerns.
      if (!e.file().empty()) throw;
      throw Error(request.pyramid, e.detail());
    }
  }
  if (options.quiet) return 0;
  std::printf("%s  %lld tiles", Printable(result.out).c_str(),
              static_cast<long long>(result.tiles));
  // The distinct count appears only when it says something: 1000 tiles with 940 distinct print it,
  // 1000 with 1000 do not.
  if (result.uniqueTiles > 0 && result.uniqueTiles < result.tiles) {
    std::printf(" (%lld distinct)", static_cast<long long>(result.uniqueTiles));
  }
  if (result.derivedTiles > 0) {
    std::printf(", %lld derived at quality %d", static_cast<long long>(result.derivedTiles),
                result.quality);
    // Derived tiles may differ in quality: 80 and 90 print "quality 80-90", while equal values
    // print the single number.
    if (result.qualityHigh > result.quality) std::printf("-%d", result.qualityHigh);
  }
  std::printf("\n");
  return 0;
}

}  // namespace

void AddExportCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Write a pyramid as PMTiles, Deep Zoom or IIIF level 0 for a static web host");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("PYRAMID", options->pyramid, "The pyramid's folder")->required();
  cmd->add_option("--format", options->format,
                  "pmtiles: one archive file; dzi: NAME.dzi and NAME_files/ in the --out "
                  "folder; iiif: info.json and the tiles in the --out folder")
      ->required()
      ->check(CLI::IsMember({"pmtiles", "dzi", "iiif"}));
  cmd->add_option("--out", options->out,
                  "pmtiles: the archive to write; dzi, iiif: the folder, new, empty or an "
                  "earlier export (replaced whole, once the new one is complete)")
      ->required();
  cmd->add_option("--base-url", options->baseUrl,
                  "iiif (required): the absolute URL the --out folder will be served at");
  cmd->add_option("--name", options->name,
                  "dzi: the name of NAME.dzi and NAME_files; pmtiles: the name in the metadata "
                  "(default: the pyramid folder's name)");
  cmd->add_option("--quality", options->quality,
                  "JPEG quality of the tiles made anew (default: that of the stored tiles "
                  "they are made from)")
      ->check(CLI::Range(1, 100));
  cmd->add_option("--background", options->background,
                  "Colour RRGGBB (hex) of the padding of edge tiles and of tiles without "
                  "pixels, as pyrtool serve pads them")
      ->capture_default_str()
      ->check(ColourValidator());
  cmd->add_option("--resample", options->resample,
                  "dzi: how the pyramid was converted (its --resample), which the levels "
                  "below its last one repeat: nearest, average or auto")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "nearest", "average"}));
  cmd->add_flag("--with-viewer", options->withViewer,
                "Also write index.html beside the export (in the --out folder; for pmtiles in "
                "the archive's folder): a page that shows it from any static web server, "
                "its viewer scripts within it");
  cmd->add_flag("--quiet", options->quiet, "Print nothing on success");
  cmd->callback([&action, options, cmd] {
    ExportRequest request;
    // The last case takes whatever is neither pmtiles nor dzi, relying on the IsMember check
    // above. A new format has to be added in both places.
    request.format = options->format == "pmtiles" ? ExportFormat::kPmtiles
                     : options->format == "dzi"   ? ExportFormat::kDzi
                                                  : ExportFormat::kIiif;
    // Depends on two options together, so it cannot be a plain required(). Thrown from the
    // callback as a ValidationError, it is reported like any other bad option, before an action is
    // set.
    if (request.format == ExportFormat::kIiif && options->baseUrl.empty()) {
      throw CLI::ValidationError("--base-url",
                                 "iiif needs it: info.json's id must be the absolute URL the "
                                 "folder is served at");
    }
    request.baseUrl = options->baseUrl;
    request.name = options->name;
    request.withViewer = options->withViewer;
    if (request.withViewer) request.webDir = WebFolder();
    // Goes by whether the option was given, not by its value: the field's initial 0 lies outside 1
    // to 100 and leaves the request's own default in place.
    if (cmd->count("--quality") > 0) request.look.quality = options->quality;
    // The dereference needs text that ParseColour accepts. ColourValidator checks what the user
    // gives, but the built-in default bypasses it and must stay a valid colour.
    ColourBytes(*ParseColour(options->background), request.look.background);
    request.look.resample = options->resample == "nearest"   ? Resample::kNearest
                            : options->resample == "average" ? Resample::kAverage
                                                             : Resample::kAuto;
    request.generator = "pyrtool " + std::string(BMP2PYR_VERSION);
    // Copies request, which is local to the callback and gone by the time the action runs.
    action = [options, request] { return RunExport(*options, request); };
  });
}

}  // namespace bmp2pyr::cli
