// pyrtool convert: BMP -> tile pyramid.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <string>

#include "cli/command.h"
#include "platform/cores.h"
#include "platform/error.h"
#include "platform/path.h"
#include "pyramid/build_pyramid.h"
#include "pyramid/level_grid.h"

namespace bmp2pyr::cli {
namespace {

struct ConvertOptions {
  std::string source;
  std::string out;
  int cell = 110;
  std::string compression = "jpeg";
  int quality = 50;
  bool gray = false;
  bool quiet = false;
  int jobs = 0;  // 0: one per usable core
};

// Set by SIGINT and SIGTERM. The conversion stops at the next tile by an
// Error, which takes its temporary files away as any failure does.
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// Routes SIGINT and SIGTERM to OnInterrupt while it lives.
class InterruptGuard {
 public:
  InterruptGuard() {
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

// Fixed settings from the command line, a one-line progress display on a
// terminal, and the stop after an interrupt.
class CommandLineHost : public ConversionHost {
 public:
  CommandLineHost(const ConvertOptions& options, bool show_progress)
      : quality_(std::to_string(options.quality)), gray_(options.gray), show_(show_progress) {}
  ~CommandLineHost() override {
    if (drawn_) std::fputc('\n', stderr);
  }

  std::string QualityText() override { return quality_; }
  bool IsGray() override { return gray_; }
  void LevelStarted(int32_t level, int32_t level_count, int32_t tile_count) override {
    StopIfInterrupted();
    level_ = level;
    level_count_ = level_count;
    tile_count_ = tile_count;
    Draw(0, true);
  }
  void TileEncoded(int32_t tiles_done) override {
    StopIfInterrupted();
    Draw(tiles_done, tiles_done == tile_count_);
  }

 private:
  static void StopIfInterrupted() {
    if (interrupted) throw Error("interrupted");
  }
  void Draw(int32_t done, bool force) {
    if (!show_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kBar = 30;
    const int filled = tile_count_ > 0 ? int(int64_t{done} * kBar / tile_count_) : kBar;
    std::fprintf(stderr, "\rlevel %d of %d  tiles %d of %d  [%s%s]", level_, level_count_, done,
                 tile_count_, std::string(filled, '#').c_str(),
                 std::string(kBar - filled, '.').c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  std::string quality_;
  bool gray_;
  bool show_;
  bool drawn_ = false;
  int32_t level_ = 0, level_count_ = 0, tile_count_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

int RunConvert(const ConvertOptions& options) {
  static const std::map<std::string, uint8_t> kKinds{
      {"jpeg", 0}, {"lzw", 1}, {"rle", 2}, {"select", 3}};
  ConversionState state;
  state.sourcePath = MakeAbsolute(options.source);
  state.outputFolder =
      options.out.empty() ? FolderOfPath(state.sourcePath) : MakeAbsolute(options.out);
  state.cellSize = options.cell;
  state.compressionKind = kKinds.at(options.compression);
  try {
    InterruptGuard interrupts;
    CommandLineHost host(options, !options.quiet && ::isatty(STDERR_FILENO));
    ConversionOptions run;
    run.jobs = options.jobs;
    BuildPyramid(state, host, run);
  } catch (const Error& e) {
    // Every message names its file (an absolute path here) but the
    // encoder's and the interrupt's, which are about the source.
    if (e.what()[0] == '/') throw;
    throw Error(state.sourcePath + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw Error(state.sourcePath + ": out of memory");
  }

  // The summary comes from the plan the conversion followed and the files'
  // sizes; reading the level files back would cost a read per tile.
  const std::string& folder = state.outputFolder;
  const auto levels =
      PlanPyramid(state.source.imageWidth, state.source.imageHeight, state.cellSize);
  for (size_t i = 0; i < levels.size(); ++i) {
    const LevelGrid& g = levels[i];
    const std::string path = LevelFileName(folder, static_cast<int>(i + 1));
    std::printf("%s  %d x %d  %d tiles of %d  %llu bytes\n", path.c_str(),
                state.source.imageWidth / g.levelScale, state.source.imageHeight / g.levelScale,
                g.tileCount, (g.cellSize / g.levelScale) & 0xFFFF,
                static_cast<unsigned long long>(std::filesystem::file_size(path)));
  }
  if (state.compressionKind == 1 || state.compressionKind == 2) {
    std::printf("note: \"%s\" has no tile encoder; the level files hold no pixel data\n",
                options.compression.c_str());
  }
  if (state.colorMode == 2) std::printf("%s/colorTable.txt\n", folder.c_str());
  return 0;
}

}  // namespace

void AddConvertCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<ConvertOptions>();
  CLI::App* cmd = app.add_subcommand("convert", "Convert a BMP (8-bit palette or 24-bit) into a tile pyramid");
  cmd->add_option("SOURCE", options->source, "The BMP file")->required();
  cmd->add_option("--out", options->out, "Output folder (default: the source's folder; created when missing)");
  cmd->add_option("--cell", options->cell, "Tile edge in pixels; 0 makes one tile of the whole image")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  cmd->add_option("--compression", options->compression, "Tile compression")
      ->capture_default_str()
      ->check(CLI::IsMember({"jpeg", "lzw", "rle", "select"}));
  cmd->add_option("--quality", options->quality, "JPEG quality")
      ->capture_default_str()
      ->check(CLI::Range(1, 100));
  cmd->add_flag("--gray", options->gray, "Grey-scale tiles");
  cmd->add_flag("--quiet", options->quiet, "No progress display");
  cmd->add_option("--jobs", options->jobs,
                  "Tiles encoded side by side (default: one per usable core, " +
                      std::to_string(UsableCores()) + " here); the output is the same for every value")
      ->check(CLI::Range(1, 256));
  cmd->set_version_flag("--version", app.version());
  cmd->callback([&action, options] { action = [options] { return RunConvert(*options); }; });
}

}  // namespace bmp2pyr::cli
