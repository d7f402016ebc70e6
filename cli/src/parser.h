// The command-line parser over the grammar table: matching, and the help, version and usage
// errors it ends with, in the layout command-line users know from clap-built tools.
//
// Written here rather than taken from a library: the parsers Debian ships read "010" as octal,
// take -1 for an unsigned number, mishandle `--flag=value` and let PATH and --version fall
// through to the verbs, and none renders help and errors in this layout.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "grammar.h"

namespace wexo::cli {

// How the process ends when the command line does not yield a `Cli`: help or version text on
// standard output with status 0, or a usage error (or a family's help) on standard error with
// status 2.
struct ParseExit {
  int status = 0;
  bool to_stderr = false;
  std::string text{};
};

}  // namespace wexo::cli

namespace wexo::cli::parser {

using grammar::Value;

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
};

// Parses the arguments (the first is the program's path) against `root`.
std::variant<Matches, ParseExit> parse(const grammar::CmdSpec& root, std::span<const std::string_view> args);

// Jaro similarity of two byte strings, 0 to 1: how "did you mean" picks its candidates.
double jaro(std::string_view a, std::string_view b);

}  // namespace wexo::cli::parser
