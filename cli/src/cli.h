// The parsed command line of `wexo`: one `Cli` holding at most one `Command`. The verbs declare
// their arguments (commands/); `parse_cli` turns the process arguments into these values or into
// the text and status the process ends with.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "commands/table.h"
#include "parser.h"

namespace wexo::cli {

struct Cli {
  std::optional<std::string> machine{};
  bool json = false;
  bool quiet = false;
  std::optional<std::filesystem::path> path{};  // any operating-system string, not only UTF-8
  std::optional<Command> command{};             // absent: the bare `wexo [PATH]` form
  bool operator==(const Cli&) const = default;
};

// Parses the process arguments (the first one is the program's path; the usage lines name the
// program by its file name).
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string_view> args);

}  // namespace wexo::cli
