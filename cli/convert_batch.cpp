// pyrtool convert with many sources: a batch, each source converted as it
// converts alone, a line for each and a summary at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "platform/error.h"
#include "platform/path.h"
#include "pyramid/current_pyramid.h"

namespace bmp2pyr::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A source of the batch and where it goes, settled before any is converted.
struct Planned {
  std::string source;  // absolute
  std::string folder;  // absolute, lexically normal; empty when `error` says why there is none
  std::string error;
};

enum class Outcome { kConverted, kSkipped, kFailed, kNotTried };

struct SourceResult {
  Outcome outcome = Outcome::kNotTried;
  size_t levels = 0;
  uint64_t bytes = 0;  // of the level files
  double seconds = 0;
  std::string error;  // for kFailed, as "FILE: what is wrong"
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Appends the sources `list` names to `sources`; false, with `problem` set,
// when it cannot be read.
bool ReadList(const std::string& list, std::vector<std::string>& sources, std::string& problem) {
  std::ifstream file;
  if (list != "-") {
    file.open(list);
    if (!file) {
      problem = Printable(list) + ": cannot read the list: " + std::strerror(errno);
      return false;
    }
  }
  std::istream& in = list == "-" ? std::cin : file;
  std::string line;
  while (std::getline(in, line)) {
    // A list written on Windows ends its lines in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) sources.push_back(line);
  }
  if (in.bad()) {
    problem =
        (list == "-" ? std::string("standard input") : Printable(list)) + ": cannot read the list";
    return false;
  }
  return true;
}

// "a/b/" and "a/./b" are the folder "a/b".
std::string NormalFolder(const std::string& folder) {
  std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  if (path.has_parent_path() && !path.has_filename()) path = path.parent_path();
  return path.string();
}

Planned Plan(const ConvertOptions& options, const std::string& source, size_t index) {
  Planned plan;
  plan.source = MakeAbsolute(source);
  try {
    if (!options.out.empty()) {
      plan.folder = MakeAbsolute(options.out);
    } else if (!options.outTemplate.empty()) {
      plan.folder = MakeAbsolute(ExpandOutTemplate(options.outTemplate, plan.source, index));
    } else {
      plan.folder = DefaultOutputFolder(plan.source);
    }
    plan.folder = NormalFolder(plan.folder);
  } catch (const Error& e) {
    plan.folder.clear();
    plan.error = e.what();
  }
  return plan;
}

// The line above the current source's progress bar.
class BatchLine {
 public:
  BatchLine(size_t total, bool show) : total_(total), show_(show), start_(Clock::now()) {}

  // Draws the line for the source `name` about to start, `done` sources
  // finished before it.
  void Begin(size_t done, const std::string& name) {
    done_ = done;
    name_ = std::filesystem::path(name).filename().string();
    if (!show_) return;
    std::fprintf(stderr, "%s\033[K\n", Text(0).c_str());
    std::fflush(stderr);
  }
  // Takes the line away, the cursor left at its start.
  void End() {
    if (!show_) return;
    std::fputs("\033[A\r\033[K", stderr);
    std::fflush(stderr);
  }
  std::string Text(double part_done) const {
    const double elapsed = SecondsSince(start_);
    const double done = double(done_) + part_done;
    std::string left = "--:--";
    if (done > 0 && elapsed >= 0.5) left = ClockText(elapsed * (double(total_) - done) / done);
    return std::to_string(done_) + " of " + std::to_string(total_) + " done, now " +
           Printable(name_) + "  " + ClockText(elapsed) + " elapsed, " + left + " left";
  }
  bool shown() const { return show_; }

 private:
  size_t total_;
  bool show_;
  Clock::time_point start_;
  size_t done_ = 0;
  std::string name_;
};

// Converts or skips one source. FolderBusy comes out when `busy_throws` and
// another conversion holds its folder.
SourceResult RunSource(const ConvertOptions& options, const Planned& plan, bool busy_throws,
                       const BatchLine& line) {
  SourceResult result;
  const Clock::time_point start = Clock::now();
  if (!plan.error.empty()) {
    result.outcome = Outcome::kFailed;
    result.error = plan.error;
    return result;
  }
  if (options.skipExisting) {
    if (const std::optional<PyramidInfo> pyramid = CurrentPyramid(plan.folder, plan.source)) {
      result.outcome = Outcome::kSkipped;
      result.levels = pyramid->levels.size();
      for (const InspectedLevel& level : pyramid->levels) result.bytes += level.info->fileSize;
      result.seconds = SecondsSince(start);
      return result;
    }
  }
  SourceHooks hooks;
  hooks.busyThrows = busy_throws;
  if (line.shown()) hooks.batchLine = [&line](double done) { return line.Text(done); };
  try {
    const ConversionResult converted = ConvertSource(options, plan.source, plan.folder, hooks);
    result.outcome = Outcome::kConverted;
    result.levels = converted.levels.size();
    for (const LevelWritten& level : converted.levels) result.bytes += level.bytes;
  } catch (const Error& e) {
    result.outcome = Outcome::kFailed;
    result.error = e.what();
  } catch (const std::filesystem::filesystem_error& e) {
    result.outcome = Outcome::kFailed;
    result.error =
        (e.path1().empty() ? plan.folder : e.path1().string()) + ": " + e.code().message();
  }
  result.seconds = SecondsSince(start);
  return result;
}

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kConverted:
      return "converted";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kNotTried:
      break;
  }
  return "not tried";
}

void PrintJson(const Planned& plan, const SourceResult& result) {
  nlohmann::json line = {
      {"source", plan.source},   {"output", plan.folder}, {"status", OutcomeWord(result.outcome)},
      {"levels", result.levels}, {"bytes", result.bytes}, {"seconds", result.seconds},
      {"error", nullptr}};
  if (result.outcome == Outcome::kFailed) line["error"] = result.error;
  // Paths are bytes, not always UTF-8: such a byte shows as U+FFFD.
  std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// What a source came to, as it comes: its line, or its error.
void Report(const ConvertOptions& options, const Planned& plan, const SourceResult& result) {
  if (result.outcome == Outcome::kFailed) {
    std::fprintf(stderr, "pyrtool: %s\n", Printable(result.error).c_str());
  }
  if (options.json) {
    PrintJson(plan, result);
  } else if (!options.quiet && result.outcome == Outcome::kConverted) {
    std::printf("%s -> %s  %zu %s, %llu bytes, %.2f s\n", Printable(plan.source).c_str(),
                Printable(plan.folder).c_str(), result.levels,
                result.levels == 1 ? "level" : "levels",
                static_cast<unsigned long long>(result.bytes), result.seconds);
  } else if (!options.quiet && result.outcome == Outcome::kSkipped) {
    std::printf("%s -> %s  unchanged, skipped\n", Printable(plan.source).c_str(),
                Printable(plan.folder).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

std::string ExpandOutTemplate(const std::string& pattern, const std::string& source, size_t index,
                              std::string* problem) {
  const std::filesystem::path path(source);
  const std::map<std::string, std::string> values{{"stem", path.stem().string()},
                                                  {"name", path.filename().string()},
                                                  {"dir", path.parent_path().string()},
                                                  {"index", std::to_string(index)}};
  std::string folder;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{' && pattern[i] != '}') {
      folder += pattern[i];
      continue;
    }
    const size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string::npos;
    const auto value = close == std::string::npos
                           ? values.end()
                           : values.find(pattern.substr(i + 1, close - i - 1));
    if (value == values.end()) {
      if (problem) {
        *problem = "\"" + pattern.substr(i, close == std::string::npos ? 1 : close - i + 1) +
                   "\" is no placeholder (they are {stem}, {name}, {dir} and {index})";
      }
      return {};
    }
    folder += value->second;
    i = close;
  }
  return folder;
}

int RunBatch(const ConvertOptions& options) {
  std::vector<std::string> sources = options.sources;
  std::string problem;
  if (!options.fromList.empty() && !ReadList(options.fromList, sources, problem)) {
    std::fprintf(stderr, "pyrtool: %s\n", problem.c_str());
    return 2;
  }
  if (sources.empty()) {
    std::fprintf(stderr, "pyrtool: %s: names no source\n", Printable(options.fromList).c_str());
    return 2;
  }
  // Every folder settled first: two sources into one folder would each
  // replace the other's pyramid, so such a batch does nothing at all.
  std::vector<Planned> plans;
  std::map<std::string, size_t> source_of_folder;
  for (size_t i = 0; i < sources.size(); ++i) {
    const Planned& plan = plans.emplace_back(Plan(options, sources[i], i + 1));
    if (plan.folder.empty()) continue;
    const auto [first, fresh] = source_of_folder.emplace(plan.folder, i);
    if (!fresh) {
      std::fprintf(stderr,
                   "pyrtool: %s: its output folder %s is also that of %s; the template needs a "
                   "placeholder that tells them apart\n",
                   Printable(plan.source).c_str(), Printable(plan.folder).c_str(),
                   Printable(plans[first->second].source).c_str());
      return 2;
    }
  }

  InterruptGuard interrupts;
  const Clock::time_point start = Clock::now();
  BatchLine line(plans.size(), !options.quiet && ::isatty(STDERR_FILENO));
  std::vector<SourceResult> results(plans.size());
  size_t finished = 0, failed = 0;
  const auto stopped = [&] { return Interrupted() || (options.failFast && failed > 0); };
  // A source whose folder another conversion is writing waits until the
  // rest are done: the others' work goes on meanwhile, and with
  // --skip-existing the folder the other made is then skipped.
  std::vector<size_t> busy;
  const auto run = [&](size_t i, bool busy_throws) {
    line.Begin(finished, plans[i].source);
    try {
      results[i] = RunSource(options, plans[i], busy_throws, line);
    } catch (const FolderBusy&) {
      line.End();
      busy.push_back(i);
      return;
    }
    line.End();
    ++finished;
    if (results[i].outcome == Outcome::kFailed) ++failed;
    Report(options, plans[i], results[i]);
  };
  for (size_t i = 0; i < plans.size() && !stopped(); ++i) run(i, !options.noWait);
  for (size_t i = 0; i < busy.size() && !stopped(); ++i) run(busy[i], false);

  std::map<Outcome, size_t> count;
  for (size_t i = 0; i < plans.size(); ++i) {
    ++count[results[i].outcome];
    if (options.json && results[i].outcome == Outcome::kNotTried) PrintJson(plans[i], results[i]);
  }
  const size_t not_tried = count[Outcome::kNotTried];
  const bool success = failed == 0 && not_tried == 0;
  if (!options.quiet || !success) {
    std::string summary = std::to_string(plans.size()) +
                          (plans.size() == 1 ? " source: " : " sources: ") +
                          std::to_string(count[Outcome::kConverted]) + " converted, " +
                          std::to_string(count[Outcome::kSkipped]) + " skipped, " +
                          std::to_string(count[Outcome::kFailed]) + " failed";
    if (not_tried > 0) {
      summary += ", " + std::to_string(not_tried) + " not tried (" +
                 (Interrupted() ? "interrupted" : "--fail-fast") + ")";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " in %.1f s", SecondsSince(start));
    std::fprintf(options.json ? stderr : stdout, "%s%s\n", summary.c_str(), seconds);
  }
  return success ? 0 : 1;
}

}  // namespace bmp2pyr::cli
