// Helpers of the command-line tests: the values a command line should yield, and checks that
// parse it. Each case is one call with its words as literals: a long list of `Cli` and string
// temporaries is slow to compile.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli.h"

namespace wexo::cli::testing {

// The root options and PATH of an expected command line.
struct Globals {
  std::optional<std::string> machine{};
  bool json = false;
  bool quiet = false;
  std::optional<std::filesystem::path> path{};
};

Cli cli(const Globals& g);

// Kept out of line: inlined at every case, it made the tests slow to compile.
template <class Args>
[[gnu::noinline]] Cli verb(Args value, const Globals& g = {}) {
  Cli c = cli(g);
  c.command.emplace(std::move(value));
  return c;
}

// Expects the words to parse into `expected`.
void accepts(std::initializer_list<std::string_view> words, const Cli& expected);
// Expects the words to be refused as a usage error (status 2, on standard error) whose text holds
// `message`.
void refuses(std::initializer_list<std::string_view> words, std::string_view message);
// Expects the words to be refused with exactly `text`.
void refuses_with_text(std::initializer_list<std::string_view> words, std::string_view text);

}  // namespace wexo::cli::testing
