// The grammar of `wexo` as data: every command with its about texts, arguments and sub-verbs.
// The table is constant-initialised (no start-up work); the parser (parser.h) walks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wexo::cli::grammar {

// What a value is parsed into. `None` is a flag: it takes no value.
enum class ValueKind : std::uint8_t { None, Text, Path, U64, F32, Key, WaitState };

enum ArgFlag : std::uint16_t {
  kGlobal = 1 << 0,     // accepted at every depth, stored with the root's matches
  kRequired = 1 << 1,
  kRepeat = 1 << 2,     // an option that may recur, or a positional taking every remaining word
  kLast = 1 << 3,       // a positional that takes words only after `--`
  kCommaList = 1 << 4,  // each value is split at commas
};

struct ArgSpec {
  std::string_view id{};
  std::string_view long_name{};  // empty for a positional
  char short_name = 0;
  std::string_view value_name{};
  ValueKind kind = ValueKind::None;
  std::uint16_t flags = 0;
  std::string_view help{};
  std::string_view default_text{};  // parsed with the argument's own value parser when absent
  std::uint64_t min = 0;          // accepted range of a U64 value
  std::uint64_t max = UINT64_MAX;
  std::string_view alias{};      // a long alias that help shows
  std::string_view group{};      // the one-of group the argument belongs to, if any
  std::string_view conflicts{};  // ids separated by spaces
  std::string_view needs{};      // an id that must be given with this one

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool has(ArgFlag f) const { return (flags & f) != 0; }
};

struct CmdSpec {
  std::string_view name{};
  std::string_view about{};
  std::string_view long_about{};  // printed by --help instead of `about`; empty: none
  const ArgSpec* args = nullptr;
  std::size_t n_args = 0;
  const CmdSpec* subs = nullptr;
  std::size_t n_subs = 0;
  bool sub_required = false;
  std::string_view required_group{};  // a group of which exactly one member must be given
  // The long about ends with a paragraph listing the key names (built on demand).
  bool long_about_lists_keys = false;
  std::string_view version{};  // root only

  std::span<const ArgSpec> arg_list() const { return {args, n_args}; }
  std::span<const CmdSpec> sub_list() const { return {subs, n_subs}; }
  const CmdSpec* find_sub(std::string_view word) const;
  const ArgSpec* find_arg(std::string_view id) const;
};

// The root command "wexo", complete with its 19 verbs.
const CmdSpec& root();

// The long about of a command, with the key paragraph filled in where it has one.
std::string long_about(const CmdSpec& cmd);

// The wait-state names in the order the command line offers them.
std::span<const std::string_view> wait_state_names();
// The help beside a wait state in the long help ("" for none).
std::string_view wait_state_help(std::size_t index);

}  // namespace wexo::cli::grammar
