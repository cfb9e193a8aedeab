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

void PrintJson(const std::string& path, const LevelFileInfo& info) {
  nlohmann::ordered_json j;
  j["file"] = path;
  const LevelHeader& h = info.header;
  j["levelWidth"] = h.levelWidth;
  j["levelHeight"] = h.levelHeight;
  j["colorMode"] = static_cast<int>(h.colorMode);
  j["tileEdge"] = h.tileEdge;
  j["compressionKind"] = static_cast<int>(h.compression);
  j["reservedFlag"] = h.reservedFlag;
  j["dataStart"] = h.dataStart;
  j["fileSize"] = info.fileSize;
  j["tileCount"] = info.tileCount;
  nlohmann::ordered_json tiles = nlohmann::ordered_json::array();
  for (const auto& t : info.tiles) {
    nlohmann::ordered_json tile{{"offset", t.offset}, {"size", t.size}};
    if (h.compression == Compression::kSelect) tile["kind"] = t.kind;
    tiles.push_back(std::move(tile));
  }
  j["tiles"] = std::move(tiles);
  j["valid"] = info.valid();
  j["problems"] = info.problems;
  j["warnings"] = info.warnings;
  std::printf("%s\n", j.dump(2).c_str());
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
