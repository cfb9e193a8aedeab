// pyrtool info: what a pyramid or a level file holds, and whether it is sound.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "cli/probe.h"
#include "platform/file_status.h"
#include "platform/path.h"
#include "pyramid/compression_names.h"
#include "pyramid/level_format.h"
#include "pyramid/level_inspector.h"
#include "pyramid/pyramid_inspector.h"
#include "pyramid/source_record.h"
#include "raster/open_raster.h"

namespace bmp2pyr::cli {
namespace {

struct InfoOptions {
  std::string file;
  bool json = false;
  bool tiles = false;
  bool brief = false;  // the default now; kept for scripts that pass it
  bool deep = false;
};

// Written as it goes, in the layout of nlohmann's dump(2), so that a level
// of millions of tiles costs no document in memory. Every line starts with
// `pad` (a level inside a folder's list is indented further).
void PrintJsonStrings(const std::string& pad, const char* key,
                      const std::vector<std::string>& strings, bool last) {
  std::printf("%s  \"%s\": %s", pad.c_str(), key, strings.empty() ? "[]" : "[\n");
  for (size_t i = 0; i < strings.size(); ++i) {
    std::printf("%s    %s%s\n", pad.c_str(), nlohmann::json(strings[i]).dump().c_str(),
                i + 1 < strings.size() ? "," : "");
  }
  std::printf("%s%s%s\n", strings.empty() ? "" : pad.c_str(), strings.empty() ? "" : "  ]",
              last ? "" : ",");
}

struct JsonLayout {
  std::string pad;    // before every line but the first
  int level = 0;      // "level": N first, inside a folder's list; 0: none
  bool tiles = true;  // the "tiles" list
  bool last = true;   // no comma after the closing brace
};

void PrintJson(const std::string& path, const LevelFileInfo& info, const JsonLayout& j) {
  const char* pad = j.pad.c_str();
  const LevelHeader& h = info.header;
  std::printf("{\n");
  if (j.level > 0) std::printf("%s  \"level\": %d,\n", pad, j.level);
  std::printf("%s  \"file\": %s,\n", pad, nlohmann::json(path).dump().c_str());
  std::printf("%s  \"levelWidth\": %d,\n%s  \"levelHeight\": %d,\n", pad, h.levelWidth, pad,
              h.levelHeight);
  std::printf("%s  \"colorMode\": %d,\n%s  \"tileEdge\": %d,\n", pad, static_cast<int>(h.colorMode),
              pad, static_cast<int>(h.tileEdge));
  std::printf("%s  \"compressionKind\": %d,\n%s  \"reservedFlag\": %d,\n", pad,
              static_cast<int>(h.compression), pad, static_cast<int>(h.reservedFlag));
  std::printf("%s  \"dataStart\": %d,\n%s  \"fileSize\": %llu,\n%s  \"tileCount\": %lld,\n", pad,
              h.dataStart, pad, static_cast<unsigned long long>(info.fileSize), pad,
              static_cast<long long>(info.tileCount));
  if (j.tiles) {
    std::printf("%s  \"tiles\": %s", pad, info.tiles.empty() ? "[]" : "[\n");
    const bool kinds = h.compression == Compression::kSelect;
    for (size_t i = 0; i < info.tiles.size(); ++i) {
      const auto& t = info.tiles[i];
      std::printf("%s    {\n%s      \"offset\": %lld,\n%s      \"size\": %lld", pad, pad,
                  static_cast<long long>(t.offset), pad, static_cast<long long>(t.size));
      if (kinds) std::printf(",\n%s      \"kind\": %d", pad, static_cast<int>(t.kind));
      std::printf("\n%s    }%s\n", pad, i + 1 < info.tiles.size() ? "," : "");
    }
    std::printf("%s%s,\n", info.tiles.empty() ? "" : pad, info.tiles.empty() ? "" : "  ]");
  }
  std::printf("%s  \"valid\": %s,\n", pad, info.valid() ? "true" : "false");
  PrintJsonStrings(j.pad, "problems", info.problems, false);
  PrintJsonStrings(j.pad, "warnings", info.warnings, true);
  std::printf("%s}%s\n", pad, j.last ? "" : ",");
}

// The verdict word of a level or a pyramid: a level of a kind without pixel
// data is sound as a file, and still holds no picture.
const char* ValidText(bool has_pixels) { return has_pixels ? "valid" : "valid, no pixel data"; }

// "jpeg", "lzw" ... by the words convert takes; the number for a byte no
// kind has.
std::string CompressionText(Compression compression) {
  for (const CompressionName& c : kCompressionNames) {
    if (c.kind == compression) return std::string(c.name);
  }
  return "compression " + std::to_string(static_cast<int>(compression));
}

std::string TilesText(int64_t count) {
  return std::to_string(count) + (count == 1 ? " tile" : " tiles");
}

void PrintText(const std::string& path, const LevelFileInfo& info, bool tiles) {
  std::printf("file             %s\n", Printable(path).c_str());
  const LevelHeader& h = info.header;
  std::printf("level size       %d x %d\n", h.levelWidth, h.levelHeight);
  std::printf("color mode       %d (%s)\n", static_cast<int>(h.colorMode),
              h.colorMode == ColorMode::kPalette8 ? "8-bit palette source" : "24-bit source");
  std::printf("tile edge        %d\n", h.tileEdge);
  std::printf("compression      %d\n", static_cast<int>(h.compression));
  std::printf("reserved flag    %d\n", h.reservedFlag);
  std::printf("data start       %d\n", h.dataStart);
  std::printf("file size        %llu\n", static_cast<unsigned long long>(info.fileSize));
  std::printf("tiles            %lld\n", static_cast<long long>(info.tileCount));
  for (size_t i = 0; tiles && i < info.tiles.size(); ++i) {
    std::printf("  tile %-8zu offset %-12lld size %lld\n", i,
                static_cast<long long>(info.tiles[i].offset),
                static_cast<long long>(info.tiles[i].size));
  }
  for (const auto& w : info.warnings) std::printf("warning: %s\n", w.c_str());
  if (info.valid()) {
    std::printf("%s\n", ValidText(HasTileEncoder(h.compression)));
  } else {
    std::printf("INVALID\n");
    for (const auto& p : info.problems) std::printf("  %s\n", p.c_str());
  }
}

// A level's problems under the pyramid's verdict: the first few, since a
// cut level has one for every tile past the cut; info on the level file
// lists them all.
constexpr size_t kProblemsShownPerLevel = 5;

// The time of a source record, "YYYY-MM-DD hh:mm:ss UTC".
std::string RecordedTime(int64_t mtime_ns) {
  const std::time_t seconds =
      static_cast<std::time_t>(mtime_ns / 1000000000 - (mtime_ns % 1000000000 < 0 ? 1 : 0));
  std::tm utc{};
  char text[64] = "?";
  if (gmtime_r(&seconds, &utc)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// One line per level, then the verdict and what is wrong.
void PrintPyramidText(const PyramidInfo& p, bool tiles) {
  std::printf("folder           %s\n", Printable(p.folder).c_str());
  if (const std::optional<SourceRecord> record = ReadSourceRecord(p.folder)) {
    std::printf("source           %s  %llu bytes, modified %s\n", Printable(record->path).c_str(),
                static_cast<unsigned long long>(record->size),
                RecordedTime(record->mtimeNs).c_str());
  }
  for (const InspectedLevel& level : p.levels) {
    std::printf("%-16s ", LevelFileName(level.number).c_str());
    if (!level.info) {
      std::printf("INVALID\n");
      continue;
    }
    const LevelFileInfo& info = *level.info;
    const LevelHeader& h = info.header;
    std::printf("%d x %d  ", h.levelWidth, h.levelHeight);
    if (info.layout.columns > 0 && info.tileCount > 1) {
      std::printf("%d x %d = ", info.layout.columns, info.layout.rows);
    }
    std::printf("%s of %d  %s  %s  %s\n", TilesText(info.tileCount).c_str(), h.tileEdge,
                CompressionText(h.compression).c_str(),
                h.colorMode == ColorMode::kPalette8 ? "8-bit palette" : "24-bit",
                info.valid() ? ValidText(HasTileEncoder(h.compression)) : "INVALID");
    for (size_t i = 0; tiles && i < info.tiles.size(); ++i) {
      std::printf("  tile %-8zu offset %-12lld size %lld\n", i,
                  static_cast<long long>(info.tiles[i].offset),
                  static_cast<long long>(info.tiles[i].size));
    }
  }
  for (const auto& w : p.warnings) std::printf("warning: %s\n", w.c_str());
  if (p.valid()) {
    std::printf("%s: %zu %s\n", ValidText(p.hasPixels()), p.levels.size(),
                p.levels.size() == 1 ? "level" : "levels");
    return;
  }
  std::printf("INVALID\n");
  for (const InspectedLevel& level : p.levels) {
    const std::string name = LevelFileName(level.number);
    if (!level.info) std::printf("  %s: %s\n", name.c_str(), level.unreadable.c_str());
    if (!level.info) continue;
    const std::vector<std::string>& problems = level.info->problems;
    for (size_t i = 0; i < problems.size() && i < kProblemsShownPerLevel; ++i) {
      std::printf("  %s: %s\n", name.c_str(), problems[i].c_str());
    }
    if (problems.size() > kProblemsShownPerLevel) {
      std::printf("  %s: %zu problems more (pyrtool info %s lists them)\n", name.c_str(),
                  problems.size() - kProblemsShownPerLevel, Printable(level.path).c_str());
    }
  }
  for (const auto& problem : p.problems) std::printf("  %s\n", problem.c_str());
}

void PrintPyramidJson(const PyramidInfo& p, bool tiles) {
  std::printf("{\n  \"folder\": %s,\n", nlohmann::json(p.folder).dump().c_str());
  if (const std::optional<SourceRecord> record = ReadSourceRecord(p.folder)) {
    const nlohmann::json source = {
        {"path", record->path}, {"size", record->size}, {"mtimeNs", record->mtimeNs}};
    std::printf("  \"source\": %s,\n",
                source.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  std::printf("  \"levels\": [\n");
  for (size_t i = 0; i < p.levels.size(); ++i) {
    const InspectedLevel& level = p.levels[i];
    const bool last = i + 1 == p.levels.size();
    std::printf("    ");
    if (level.info) {
      PrintJson(level.path, *level.info, {"    ", level.number, tiles, last});
    } else {
      // Not a level file at all: no header to show.
      std::printf("{\n      \"level\": %d,\n      \"file\": %s,\n      \"valid\": false,\n",
                  level.number, nlohmann::json(level.path).dump().c_str());
      PrintJsonStrings("    ", "problems", {level.unreadable}, false);
      PrintJsonStrings("    ", "warnings", {}, true);
      std::printf("    }%s\n", last ? "" : ",");
    }
  }
  std::printf("  ],\n  \"valid\": %s,\n  \"hasPixelData\": %s,\n", p.valid() ? "true" : "false",
              p.hasPixels() ? "true" : "false");
  PrintJsonStrings("", "problems", p.problems, false);
  PrintJsonStrings("", "warnings", p.warnings, true);
  std::printf("}\n");
}

int RunInfo(const InfoOptions& options) {
  const std::string path = MakeAbsolute(options.file);
  const InspectDepth depth = options.deep ? InspectDepth::kDecode : InspectDepth::kPayloads;
  if (IsFolder(path)) {
    const PyramidInfo pyramid = InspectPyramid(path, depth, options.tiles);
    if (options.json) {
      PrintPyramidJson(pyramid, options.tiles);
    } else {
      PrintPyramidText(pyramid, options.tiles);
    }
    return pyramid.valid() ? 0 : 1;
  }
  // A source image rather than a level file: tell what it is.
  if (RasterFormatOfFile(path) != RasterFormat::kUnknown) return PrintProbe(path, 1, options.json);
  const LevelFileInfo info = InspectLevelFile(path, depth);
  if (options.json) {
    PrintJson(path, info, {});
  } else {
    PrintText(path, info, options.tiles);
  }
  return info.valid() ? 0 : 1;
}

}  // namespace

void AddInfoCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = app.add_subcommand(
      "info",
      "Check a pyramid's folder (every level, and that the levels make one pyramid: one line a "
      "level and a verdict) or one level file (N.pyr); exit 1 when damaged. For a source image, "
      "what probe shows");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("PATH", options->file, "The pyramid's folder, or a level file")->required();
  cmd->add_flag("--json", options->json,
                "Print JSON (a level file's lists its tiles; a folder's with --tiles)");
  cmd->add_flag("--tiles", options->tiles, "List every tile's offset and size");
  cmd->add_flag("--brief", options->brief, "No list of tiles (the default)")->group("");
  cmd->add_flag("--deep", options->deep,
                "Also decode every tile: each must be a JPEG of its tile's size");
  cmd->callback([&action, options] { action = [options] { return RunInfo(*options); }; });
}

}  // namespace bmp2pyr::cli
