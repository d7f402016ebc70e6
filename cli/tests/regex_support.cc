/*
 * Applies a pattern to text with std::regex, compiling it anew on each call; a malformed pattern
 * throws `std::regex_error`. Both lookups copy their groups out through `groups_of`, so the
 * results do not depend on the searched text staying alive.
 */
#include "regex_support.h"

#include <regex>

namespace wexo::cli::testing {
namespace {

std::vector<std::string> groups_of(const std::smatch& m) {
  std::vector<std::string> groups;
  // A group that took no part in the match yields an empty string, which keeps the indexes in step
  // with the pattern's groups.
  for (const auto& g : m) groups.push_back(g.str());
  return groups;
}

}  // namespace

std::optional<std::vector<std::string>> full_match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(pattern))) return std::nullopt;
  return groups_of(m);
}

bool matches(const std::string& text, const std::string& pattern) { return full_match(text, pattern).has_value(); }

std::optional<std::vector<std::string>> search(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  return groups_of(m);
}

std::string replace_all(const std::string& text, const std::string& pattern, const std::string& format) {
  return std::regex_replace(text, std::regex(pattern), format);
}

}  // namespace wexo::cli::testing
