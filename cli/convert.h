#pragma once

// What pyrtool convert's single conversion and its batch share.

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pyramid/conversion.h"
#include "raster/size_guard.h"

namespace bmp2pyr::cli {

struct ConvertOptions {
  std::vector<std::string> sources;
  std::string fromList;     // a file of sources, one a line; "-" standard input
  std::string out;          // empty: see outTemplate
  std::string outTemplate;  // empty: "{dir}/{stem}"
  bool skipExisting = false;
  bool failFast = false;
  bool json = false;
  int cell = 110;
  std::string compression = "jpeg";
  int quality = 50;
  bool gray = false;
  bool quiet = false;
  int jobs = 0;  // 0: one per usable core
  std::string resample = "auto";
  bool noWait = false;
  bool overwrite = false;
  bool allowEmptyTiles = false;
  int page = 1;            // from 1, as users count pages
  std::string background;  // RRGGBB; empty: white
  uint64_t maxPixels = kDefaultMaxPixels;

  // One source, none of the batch's options: the conversion as it always
  // was, one line per level written.
  bool single() const {
    return sources.size() == 1 && fromList.empty() && outTemplate.empty() && !skipExisting &&
           !failFast && !json;
  }
};

// Thrown by ConvertSource, in place of waiting, when another conversion is
// writing into the output folder and the caller asked to hear of it.
struct FolderBusy {};

// How ConvertSource shows itself inside a batch.
struct SourceHooks {
  // The batch's line above the progress bar, given the part of this source
  // done (0 to 1); empty: no such line.
  std::function<std::string(double done)> batchLine;
  // Throw FolderBusy instead of waiting for another conversion.
  bool busyThrows = false;
};

// Converts `source_path` into `output_folder` (both absolute) with
// `options`' settings, a progress bar on a terminal unless options.quiet.
// Throws Error naming what it is about, with the hint a user needs (an
// error of the core that names no file is said about the source).
ConversionResult ConvertSource(const ConvertOptions& options, const std::string& source_path,
                               const std::string& output_folder, const SourceHooks& hooks = {});

// Without --out: a folder named after the source's stem beside it
// ("scans/map8.bmp" -> "scans/map8"). Throws Error when the name has no
// extension (the folder would be the source's own name).
std::string DefaultOutputFolder(const std::string& source);

// Set by SIGINT and SIGTERM while an InterruptGuard lives. A conversion
// stops at its next tile by an Error, which takes its temporary files away
// as any failure does.
bool Interrupted();

// Routes SIGINT and SIGTERM to Interrupted while it lives.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// `pattern` (--out-template) with its placeholders filled for `source`
// (absolute) at place `index` (from 1) of its batch: {stem}, {name}, {dir},
// {index}. A '{' or '}' that is not part of one of these sets `*problem` to
// what is wrong (when given) and gives an empty string.
std::string ExpandOutTemplate(const std::string& pattern, const std::string& source, size_t index,
                              std::string* problem = nullptr);

// "m:ss" of `seconds`, rounded.
std::string ClockText(double seconds);

// pyrtool convert with more than one source, a list or a template.
int RunBatch(const ConvertOptions& options);

}  // namespace bmp2pyr::cli
