/*
 * Runs words through `parse_cli` and records any departure from the expected outcome as a test
 * failure. The public checks copy their literals into strings; `accepts` then compares the whole
 * `Cli`, while the two refusal checks go through `refusal`, which tests status and stream before
 * they look at the text. The failures are non-fatal, so a test goes on to its remaining cases.
 */
#include "parse_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace wexo::cli::testing {
namespace {

std::variant<Cli, ParseExit> parse(const std::vector<std::string>& words) {
  // The program's path takes the first place, ahead of the words. The views point into `words`,
  // which must outlive the parse.
  std::vector<std::string_view> args{"/usr/bin/wexo"};
  for (const std::string& w : words) args.push_back(w);
  return parse_cli(args);
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The usage error the words are refused with, or nothing (and a failure) when they are accepted.
std::optional<ParseExit> refusal(const std::vector<std::string>& words) {
  auto r = parse(words);
  if (!std::holds_alternative<ParseExit>(r)) {
    ADD_FAILURE() << "wexo " << joined(words) << " was accepted";
    return std::nullopt;
  }
  ParseExit exit = std::get<ParseExit>(std::move(r));
  EXPECT_EQ(exit.status, 2) << "wexo " << joined(words);
  EXPECT_TRUE(exit.to_stderr) << "wexo " << joined(words);
  return exit;
}

}  // namespace

// Leaves `command` for `verb` to fill; used alone, it describes a line with root options and no
// verb.
Cli cli(const Globals& g) {
  Cli c;
  c.machine = g.machine;
  c.json = g.json;
  c.quiet = g.quiet;
  c.path = g.path;
  return c;
}

void accepts(std::initializer_list<std::string_view> literal_words, const Cli& expected) {
  std::vector<std::string> words(literal_words.begin(), literal_words.end());
  auto r = parse(words);
  // Checked first because `std::get<Cli>` below would throw on a refusal.
  if (auto* exit = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "wexo " << joined(words) << " was refused:\n" << exit->text;
    return;
  }
  EXPECT_EQ(std::get<Cli>(r), expected) << "wexo " << joined(words);
}

void refuses(std::initializer_list<std::string_view> literal_words, std::string_view message) {
  std::vector<std::string> words(literal_words.begin(), literal_words.end());
  // An empty result means that `refusal` has already recorded the failure, so nothing is added
  // here.
  if (auto exit = refusal(words)) {
    EXPECT_NE(exit->text.find(message), std::string::npos) << "wexo " << joined(words) << "\n" << exit->text;
  }
}

void refuses_with_text(std::initializer_list<std::string_view> literal_words, std::string_view text) {
  std::vector<std::string> words(literal_words.begin(), literal_words.end());
  if (auto exit = refusal(words)) {
    EXPECT_EQ(exit->text, text) << "wexo " << joined(words);
  }
}

}  // namespace wexo::cli::testing
