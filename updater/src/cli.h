// The command line of wexo-updater: the verify and install forms and their operands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"

namespace wexo::updater {

inline constexpr std::string_view kUsage =
    "usage: wexo-updater verify <archive.AppImage> <checksums.txt> <asset-name> <stage-dir> <version>\n"
    "or: wexo-updater install <parent-pid> <current.AppImage> <archive.AppImage> <checksums.txt> <asset-name> "
    "<stage-dir> <version> <log-path> [--config-dir <dir>] [--result-file <path>]";

struct TailOptions {
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> result_file;

  // Puts a given configuration directory into effect for this process and every child it starts.
  void apply() const;
};

// Parses the arguments after the program name and runs the chosen form.
Result<void> run(const std::vector<std::string>& args);

}  // namespace wexo::updater
