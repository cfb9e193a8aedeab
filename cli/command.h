#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace bmp2pyr::cli {

// What a subcommand does once the command line has been parsed; returns the
// exit code (0 success, 1 failure). Errors of the core propagate as Error and
// are printed by main.
using CommandAction = std::function<int()>;

// Each subcommand adds itself to the app and, when it is the one chosen,
// stores its action in `action`.
void AddConvertCommand(CLI::App& app, CommandAction& action);
void AddInfoCommand(CLI::App& app, CommandAction& action);
void AddProbeCommand(CLI::App& app, CommandAction& action);
void AddExtractCommand(CLI::App& app, CommandAction& action);
void AddSampleCommand(CLI::App& app, CommandAction& action);
void AddDatasetCommand(CLI::App& app, CommandAction& action);
void AddRepairCommand(CLI::App& app, CommandAction& action);
void AddServeCommand(CLI::App& app, CommandAction& action);
void AddExportCommand(CLI::App& app, CommandAction& action);

// The folder of the viewers' scripts (its vendor/ holds them): installed
// beside the program (../share/bmp2pyr/web), else the source tree's.
std::string WebFolder();

// A colour option's value, "RRGGBB" or "#RRGGBB" in hex, as 0xRRGGBB;
// nothing for anything else. ColourValidator refuses what it refuses.
std::optional<uint32_t> ParseColour(const std::string& text);
CLI::Validator ColourValidator();
// 0xRRGGBB as R, G, B.
void ColourBytes(uint32_t colour, uint8_t (&rgb)[3]);

}  // namespace bmp2pyr::cli
