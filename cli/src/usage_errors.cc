/*
 * Builds the text that a refused command line ends with. The value_required, unknown_ and stray_
 * functions work out a message from the command's Level, add tips where one fits, and hand it to
 * error_exit together with the command's usage line. Suggestions come from did_you_mean, which
 * scores names with jaro and puts the best one last, so a caller wanting a single name reads
 * back(). Nothing is kept between calls and nothing is printed here.
 */
#include "usage_errors.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace wexo::cli::parser {
namespace {

using grammar::ArgSpec;
using grammar::CmdSpec;
using grammar::kLast;

std::string lossy(std::string_view s) { return unicode::lossy(s); }

std::string quoted_list(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ", ";
    s += "'" + items[i] + "'";
  }
  return s;
}

}  // namespace

std::vector<std::string> did_you_mean(std::string_view v, const std::vector<std::string_view>& candidates) {
  std::vector<std::pair<double, std::string>> found;
  for (std::string_view c : candidates)
    if (double conf = jaro(v, c); conf > 0.7) found.emplace_back(conf, std::string(c));
  // Ascending order is what lets callers take back() as the best match. The sort is stable, so of
  // two candidates with equal scores the later one in the list ends up last.
  std::ranges::stable_sort(found, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

ParseExit error_exit(std::string_view message, std::string_view usage) {
  std::string text = "error: ";
  text += message;
  text += "\n\nUsage: ";
  text += usage;
  text += "\n\nFor more information, try '--help'.\n";
  return {2, true, std::move(text)};
}

ParseExit value_required(const Level& lv, const ArgSpec& a) {
  std::string msg = "a value is required for '" + help::display(a) + "' but none was supplied";
  if (!a.choices.empty()) msg += help::possible_values_line(a);
  return error_exit(msg, help::usage(lv));
}


ParseExit unknown_argument(const Level& lv, std::string_view shown, bool trailing,
                                          std::vector<std::string> similar_flags) {
  std::string text = lossy(shown);
  std::string msg = "unexpected argument '" + text + "' found";
  bool has_last = std::ranges::any_of(lv.args, [](const ArgSpec* a) { return a->has(kLast); });
  // The '--' tip needs a command with positionals and is dropped once trailing is set. A similar
  // flag also suppresses it, unless the command has a kLast argument; then both tips appear.
  bool as_value = (similar_flags.empty() || has_last) && !trailing && lv.has_positionals();
  // This newline and the one that begins each tip leave a blank line before the first tip and none
  // between the two.
  if (!similar_flags.empty() || as_value) msg += '\n';
  if (!similar_flags.empty()) msg += "\n  tip: a similar argument exists: '" + similar_flags.back() + "'";
  if (as_value) msg += "\n  tip: to pass '" + text + "' as a value, use '-- " + text + "'";
  return error_exit(msg, help::usage(lv));
}

ParseExit unknown_long(const Level& lv, std::string_view name, bool trailing) {
  std::vector<std::string_view> longs;
  for (const ArgSpec* a : lv.args) {
    if (!a->long_name.empty()) longs.push_back(a->long_name);
    if (!a->alias.empty()) longs.push_back(a->alias);
  }
  if (!lv.is_help_cmd) longs.push_back("help");
  if (lv.is_root) longs.push_back("version");
  std::vector<std::string> similar;
  // Names are scored without their dashes, since a shared '--' would raise the scores; the dashes
  // go back on for display.
  for (std::string& s : did_you_mean(name, longs)) similar.push_back("--" + s);
  return unknown_argument(lv, "--" + std::string(name), trailing, std::move(similar));
}

ParseExit stray_word(const Level& lv, std::string_view word) {
  if (!lv.cmd->subs.empty()) {
    std::vector<std::string_view> names;
    for (const CmdSpec* s : lv.cmd->subs) names.push_back(s->name);
    names.push_back(help::kHelpCmd.name);
    auto similar = did_you_mean(word, names);
    // The word itself names a sub-verb that came too late (after a positional): no "did you mean".
    std::erase(similar, std::string(word));
    std::string msg = "unrecognized subcommand '" + lossy(word) + "'";
    if (!similar.empty()) {
      msg += similar.size() == 1 ? "\n\n  tip: a similar subcommand exists: "
                                 : "\n\n  tip: some similar subcommands exist: ";
      msg += quoted_list(similar);
      return error_exit(msg, help::usage(lv));
    }
    // With positionals and no near name, control falls through and the word is reported as an
    // unexpected argument, not as a subcommand.
    if (!lv.has_positionals()) return error_exit(msg, help::usage(lv));
  }
  return error_exit("unexpected argument '" + lossy(word) + "' found", help::usage(lv));
}

ParseExit stray_value(const Level& lv, std::string_view word) {
  if (lv.cmd->subs.empty() || lv.has_positionals()) return stray_word(lv, word);
  std::string msg = "unexpected argument '--' found";
  if (lv.cmd->find_sub(word) != nullptr || word == help::kHelpCmd.name)
    msg += "\n\n  tip: a subcommand cannot follow '--'; to run '" + lv.bin + " " + std::string(word) +
           "', leave the '--' out";
  return error_exit(msg, help::usage(lv));
}


double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_flags(a.size()), b_flags(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each byte of b can be matched once, so a repeated letter in a needs its own partner in b.
      if (!b_flags[j] && a[i] == b[j]) {
        a_flags[i] = b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0, j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Both flag vectors have the same number of bits set, so j finds a partner for each flagged
    // byte of a before it can run past the end of b.
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  double m = static_cast<double>(matches);
  // For 'vesrion' against 'version' the window is 7 / 2 - 1 = 2 and all 7 bytes match. Two of them
  // are out of order, which counts as 1 transposition, so the score is (1 + 1 + 6/7) / 3, about
  // 0.95.
  return (m / a.size() + m / b.size() + (m - transpositions) / m) / 3.0;
}

}  // namespace wexo::cli::parser
