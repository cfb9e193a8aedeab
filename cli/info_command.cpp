// pyrtool info: what a pyramid or a level file holds, and whether it is sound.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "cli/georef_text.h"
#include "cli/probe.h"
#include "georef/georef_file.h"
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

// `text` as a JSON string; bytes that are not UTF-8 (a path may hold any)
// become U+FFFD rather than an exception.
std::string Quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Written as it goes, in the layout of nlohmann's dump(2), so that a level
// of millions of tiles costs no document in memory. Every line starts with
// `pad` (a level inside a folder's list is indented further).
void PrintJsonStrings(const std::string& pad, const char* key,
                      const std::vector<std::string>& strings, bool last) {
  std::printf("%s  \"%s\": %s", pad.c_str(), key, strings.empty() ? "[]" : "[\n");
  for (size_t i = 0; i < strings.size(); ++i) {
    std::printf("%s    %s%s\n", pad.c_str(), Quoted(strings[i]).c_str(),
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
  std::printf("%s  \"file\": %s,\n", pad, Quoted(path).c_str());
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

// A modification time in ns since the epoch as ISO 8601 in UTC, to the
// second: "2001-02-03T04:05:06Z".
std::string IsoTime(int64_t ns) {
  constexpr int64_t kNsPerSecond = 1000000000;
  // Rounded down, also before the epoch.
  const int64_t seconds = ns / kNsPerSecond - (ns % kNsPerSecond < 0 ? 1 : 0);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[64];
  if (::gmtime_r(&t, &tm) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
    return std::to_string(seconds) + " s since the epoch";
  }
  return text;
}

// One line per level, then the verdict and what is wrong; after the folder
// the source its pyramid was made from, when it says.
void PrintPyramidText(const PyramidInfo& p, const std::optional<SourceRecord>& source, bool tiles) {
  std::printf("folder           %s\n", Printable(p.folder).c_str());
  if (source) {
    std::printf("source: %s, %llu %s, modified %s\n", Printable(source->path).c_str(),
                static_cast<unsigned long long>(source->size), source->size == 1 ? "byte" : "bytes",
                IsoTime(source->mtimeNs).c_str());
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

// `georef`: the pyramid's georef.json as KeptGeorefJson gives it (null
// when none), `georef_problem` why it could not be read ("" when it could).
void PrintPyramidJson(const PyramidInfo& p, const std::optional<SourceRecord>& source, bool tiles,
                      const nlohmann::ordered_json& georef, const std::string& georef_problem) {
  std::printf("{\n  \"folder\": %s,\n", Quoted(p.folder).c_str());
  if (source) {
    std::printf("  \"source\": {\n    \"path\": %s,\n    \"size\": %llu,\n",
                Quoted(source->path).c_str(),
                static_cast<unsigned long long>(source->size));
    std::printf("    \"modified\": %s,\n    \"mtimeNs\": %lld\n  },\n",
                Quoted(IsoTime(source->mtimeNs)).c_str(),
                static_cast<long long>(source->mtimeNs));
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
                  level.number, Quoted(level.path).c_str());
      PrintJsonStrings("    ", "problems", {level.unreadable}, false);
      PrintJsonStrings("    ", "warnings", {}, true);
      std::printf("    }%s\n", last ? "" : ",");
    }
  }
  std::printf("  ],\n  \"valid\": %s,\n  \"hasPixelData\": %s,\n", p.valid() ? "true" : "false",
              p.hasPixels() ? "true" : "false");
  std::string georef_text = georef.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  for (size_t at = 0; (at = georef_text.find('\n', at)) != std::string::npos; at += 3) {
    georef_text.insert(at + 1, "  ");  // indented as a member of the object
  }
  std::printf("  \"georef\": %s,\n", georef_text.c_str());
  PrintJsonStrings("", "problems", p.problems, false);
  std::vector<std::string> warnings = p.warnings;
  if (!georef_problem.empty()) warnings.push_back(georef_problem);
  PrintJsonStrings("", "warnings", warnings, true);
  std::printf("}\n");
}

// What the pyramid's georef.json says, with each level's transform; a
// damaged one is a warning (the levels are what info judges).
struct KeptGeoref {
  std::optional<PyramidGeoref> georef;
  std::string problem;
};

KeptGeoref ReadKeptGeoref(const std::string& folder) {
  KeptGeoref k;
  try {
    k.georef = ReadGeorefFile(folder);
  } catch (const Error& e) {
    k.problem = e.what();
  }
  return k;
}

void PrintKeptGeorefText(const PyramidInfo& p, const KeptGeoref& k) {
  if (!k.problem.empty()) std::printf("warning: %s\n", Printable(k.problem).c_str());
  if (!k.georef) return;
  PrintGeorefText(k.georef->georef, k.georef->width, k.georef->height);
  for (const InspectedLevel& level : p.levels) {
    if (level.number < 1 || level.number > kMaxLevelNumber) continue;
    const auto t = ScaledTransform(k.georef->georef.transform, LevelScale(level.number)).g;
    std::printf("  %-14s x = %s + %s col + %s row; y = %s + %s col + %s row\n",
                LevelFileName(level.number).c_str(), CoordinateText(t[0]).c_str(),
                CoordinateText(t[1]).c_str(), CoordinateText(t[2]).c_str(),
                CoordinateText(t[3]).c_str(), CoordinateText(t[4]).c_str(),
                CoordinateText(t[5]).c_str());
  }
}

nlohmann::ordered_json KeptGeorefJson(const PyramidInfo& p, const KeptGeoref& k) {
  if (!k.georef) return nullptr;
  nlohmann::ordered_json j = GeorefJson(k.georef->georef, k.georef->width, k.georef->height);
  nlohmann::ordered_json levels = nlohmann::ordered_json::array();
  for (const InspectedLevel& level : p.levels) {
    if (level.number < 1 || level.number > kMaxLevelNumber) continue;
    levels.push_back(
        {{"level", level.number},
         {"transform", ScaledTransform(k.georef->georef.transform, LevelScale(level.number)).g}});
  }
  j["levels"] = std::move(levels);
  return j;
}

int RunInfo(const InfoOptions& options) {
  const std::string path = MakeAbsolute(options.file);
  const InspectDepth depth = options.deep ? InspectDepth::kDecode : InspectDepth::kPayloads;
  if (IsFolder(path)) {
    const PyramidInfo pyramid = InspectPyramid(path, depth, options.tiles);
    const std::optional<SourceRecord> source = ReadSourceRecord(path);
    const KeptGeoref georef = ReadKeptGeoref(path);
    if (options.json) {
      PrintPyramidJson(pyramid, source, options.tiles, KeptGeorefJson(pyramid, georef),
                       georef.problem);
    } else {
      PrintPyramidText(pyramid, source, options.tiles);
      PrintKeptGeorefText(pyramid, georef);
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
