// The command-line parser over the grammar table: matching, help, version and usage errors in
// the layout command-line users know from clap-built tools.
//
// Written here rather than taken from a library: the parsers Debian ships read "010" as octal,
// take -1 for an unsigned number, mishandle `--flag=value` and let PATH and --version fall
// through to the verbs, and none renders help and errors in this layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.h"
#include "grammar.h"

namespace wexo::cli::parser {

using Value = std::variant<bool, std::string, std::filesystem::path, std::uint64_t, float, Key, WaitState>;

struct Matched {
  const grammar::ArgSpec* spec = nullptr;
  std::vector<Value> values;
  bool given = false;  // false: a flag's false or a default
};

// What one command level matched. Global options are kept at the level where they were given.
struct Matches {
  const grammar::CmdSpec* cmd = nullptr;
  std::string bin;  // the command's name in usage lines, e.g. "wexo pane"
  std::vector<Matched> args;
  std::unique_ptr<Matches> sub;

  Matched* find(std::string_view id);
};

// Parses the arguments (the first is the program's path) against `root`.
std::variant<Matches, ParseExit> parse(const grammar::CmdSpec& root, std::span<const std::string_view> args);

// A usage error found after parsing, rendered with the root's usage line.
ParseExit usage_error(const grammar::CmdSpec& root, std::string_view bin, std::string_view message);

// The help page of a command (for tests and the parser itself).
std::string help_page(const grammar::CmdSpec& cmd, std::string_view bin, bool is_root, bool use_long);

// Jaro similarity of two byte strings, 0 to 1: how "did you mean" picks its candidates.
double jaro(std::string_view a, std::string_view b);

}  // namespace wexo::cli::parser
