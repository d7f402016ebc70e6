// Regular expressions for the end-to-end tests' checks of output that holds varying parts (pids,
// times, sizes). std::regex is compiled here once: instantiated in a test file of its own, it took
// several seconds of that file's compile time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wexo::cli::testing {

// The groups of a match of `pattern` (ECMAScript syntax) with all of `text`, the whole match
// first; none when it does not match.
std::optional<std::vector<std::string>> full_match(const std::string& text, const std::string& pattern);
// Whether `pattern` matches all of `text`.
bool matches(const std::string& text, const std::string& pattern);
// The groups of the first match of `pattern` anywhere in `text`, the whole match first; none when
// nothing matches.
std::optional<std::vector<std::string>> search(const std::string& text, const std::string& pattern);
// `text` with every match of `pattern` replaced by `format` ("$&" is the match).
std::string replace_all(const std::string& text, const std::string& pattern, const std::string& format);

}  // namespace wexo::cli::testing
