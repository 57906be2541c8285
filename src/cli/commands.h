// The subcommands of the command-line tool. Each adds itself to the parser and,
// when chosen, stores its exit status in `exitCode`.
#pragma once

#include <CLI/CLI.hpp>

namespace pel::cli {

// Exit codes shared by every subcommand.
inline constexpr int kExitOk = 0;              // Finished
inline constexpr int kExitFailed = 1;          // refused, damaged or failed
inline constexpr int kExitDeclined = 2;        // overwrite not confirmed
inline constexpr int kExitChecksumFailed = 3;  // finished, some files failed the checksum
inline constexpr int kExitUsage = 64;          // bad command line

void addInfoCommand(CLI::App& app, int& exitCode);
void addCabCommand(CLI::App& app, int& exitCode);
// `cab create`, added under the `cab` command by addCabCommand.
void addCabCreateCommand(CLI::App& cab, int& exitCode);
void addDecodeCommand(CLI::App& app, int& exitCode);
void addCreateCommand(CLI::App& app, int& exitCode);

}  // namespace pel::cli
