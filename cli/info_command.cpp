// pyrtool info: what a level file holds, and whether it is sound.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "cli/probe.h"
#include "platform/path.h"
#include "pyramid/level_inspector.h"
#include "raster/open_raster.h"

namespace bmp2pyr::cli {
namespace {

struct InfoOptions {
  std::string file;
  bool json = false;
  bool brief = false;
  bool deep = false;
};

// Written as it goes, in the layout of nlohmann's dump(2), so that a level
// of millions of tiles costs no document in memory.
void PrintJsonStrings(const char* key, const std::vector<std::string>& strings, bool last) {
  std::printf("  \"%s\": %s", key, strings.empty() ? "[]" : "[\n");
  for (size_t i = 0; i < strings.size(); ++i) {
    std::printf("    %s%s\n", nlohmann::json(strings[i]).dump().c_str(),
                i + 1 < strings.size() ? "," : "");
  }
  std::printf("%s%s\n", strings.empty() ? "" : "  ]", last ? "" : ",");
}

void PrintJson(const std::string& path, const LevelFileInfo& info) {
  const LevelHeader& h = info.header;
  std::printf("{\n  \"file\": %s,\n", nlohmann::json(path).dump().c_str());
  std::printf("  \"levelWidth\": %d,\n  \"levelHeight\": %d,\n", h.levelWidth, h.levelHeight);
  std::printf("  \"colorMode\": %d,\n  \"tileEdge\": %d,\n", static_cast<int>(h.colorMode),
              static_cast<int>(h.tileEdge));
  std::printf("  \"compressionKind\": %d,\n  \"reservedFlag\": %d,\n",
              static_cast<int>(h.compression), static_cast<int>(h.reservedFlag));
  std::printf("  \"dataStart\": %d,\n  \"fileSize\": %llu,\n  \"tileCount\": %lld,\n", h.dataStart,
              static_cast<unsigned long long>(info.fileSize),
              static_cast<long long>(info.tileCount));
  std::printf("  \"tiles\": %s", info.tiles.empty() ? "[]" : "[\n");
  const bool kinds = h.compression == Compression::kSelect;
  for (size_t i = 0; i < info.tiles.size(); ++i) {
    const auto& t = info.tiles[i];
    std::printf("    {\n      \"offset\": %lld,\n      \"size\": %lld",
                static_cast<long long>(t.offset), static_cast<long long>(t.size));
    if (kinds) std::printf(",\n      \"kind\": %d", static_cast<int>(t.kind));
    std::printf("\n    }%s\n", i + 1 < info.tiles.size() ? "," : "");
  }
  std::printf("%s,\n  \"valid\": %s,\n", info.tiles.empty() ? "" : "  ]",
              info.valid() ? "true" : "false");
  PrintJsonStrings("problems", info.problems, false);
  PrintJsonStrings("warnings", info.warnings, true);
  std::printf("}\n");
}

void PrintText(const std::string& path, const LevelFileInfo& info, bool brief) {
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
  for (size_t i = 0; !brief && i < info.tiles.size(); ++i) {
    std::printf("  tile %-8zu offset %-12lld size %lld\n", i,
                static_cast<long long>(info.tiles[i].offset),
                static_cast<long long>(info.tiles[i].size));
  }
  for (const auto& w : info.warnings) std::printf("warning: %s\n", w.c_str());
  if (info.valid()) {
    std::printf("valid\n");
  } else {
    std::printf("INVALID\n");
    for (const auto& p : info.problems) std::printf("  %s\n", p.c_str());
  }
}

int RunInfo(const InfoOptions& options) {
  const std::string path = MakeAbsolute(options.file);
  // A source image rather than a level file: tell what it is.
  if (RasterFormatOfFile(path) != RasterFormat::kUnknown) return PrintProbe(path, 1, options.json);
  const LevelFileInfo info =
      InspectLevelFile(path, options.deep ? InspectDepth::kDecode : InspectDepth::kPayloads);
  if (options.json) {
    PrintJson(path, info);
  } else {
    PrintText(path, info, options.brief);
  }
  return info.valid() ? 0 : 1;
}

}  // namespace

void AddInfoCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = app.add_subcommand("info",
                                     "Show and check a level file (N.pyr), exit 1 when invalid; "
                                     "for a source image, what probe shows");
  cmd->set_version_flag("--version", app.version());
  cmd->add_option("FILE", options->file, "The level file")->required();
  cmd->add_flag("--json", options->json, "Print JSON");
  cmd->add_flag("--brief", options->brief, "Leave out the list of tiles (text output)");
  cmd->add_flag("--deep", options->deep,
                "Also decode every tile: each must be a JPEG of its tile's size");
  cmd->callback([&action, options] { action = [options] { return RunInfo(*options); }; });
}

}  // namespace bmp2pyr::cli
