// Help pages and usage lines, in the layout command-line users know from clap-built tools. The
// parser (parser.h) decides when to show them; this file only renders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grammar.h"

namespace wexo::cli::help {

// A command as the user sees it: its own arguments, then the root's global options.
struct Level {
  const grammar::CmdSpec* cmd = nullptr;
  std::string bin;  // the command's name in usage lines, e.g. "wexo pane"
  bool is_root = false;
  bool is_help_cmd = false;
  std::vector<const grammar::ArgSpec*> args;

  bool has_positionals() const;
  std::vector<const grammar::ArgSpec*> positionals() const;
  const grammar::ArgSpec* by_long(std::string_view name) const;
  const grammar::ArgSpec* by_short(char c) const;
};

Level make_level(const grammar::CmdSpec& root, const grammar::CmdSpec& cmd, std::string bin, bool is_root,
                 bool is_help_cmd = false);

// The options and the sub-verb every command gets from the parser.
extern const grammar::ArgSpec kHelpFlag;
extern const grammar::ArgSpec kVersionFlag;
extern const grammar::CmdSpec kHelpCmd;

// "--name <VALUE>", "-x", "<VALUE>" or "[VALUE]...": an argument as errors and usage show it.
std::string display(const grammar::ArgSpec& a, std::optional<bool> required = std::nullopt);
// "<--horizontal|--vertical>": the command's required one-of group.
std::string format_group(const Level& lv);
bool in_required_group(const Level& lv, const grammar::ArgSpec& a);

// The usage line of a help page and of most errors.
std::string usage(const Level& lv);
// The usage line of an error about particular arguments: the ones in `used` are shown by name.
std::string usage_with(const Level& lv, const std::vector<const grammar::ArgSpec*>& used);

// "\n  [possible values: …]" of a choice argument.
std::string possible_values_line(const grammar::ArgSpec& a);

// The help page of a command: short (-h) or long (--help, when the command has more to say).
std::string page(const Level& lv, bool want_long);

}  // namespace wexo::cli::help
