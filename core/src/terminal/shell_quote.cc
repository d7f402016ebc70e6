/*
 * Leaves a plain word alone and single-quotes any other, after setting a leading "~/" aside.
 */
#include "terminal/shell_quote.h"

#include "base/unicode.h"

namespace wexo::terminal::shell_quote {

namespace {

bool is_safe(std::string_view word) {
  bool safe = true;
  unicode::for_each_scalar(word, [&](char32_t c) {
    // The walk goes on past an unsafe character; without this, a later safe one would overwrite
    // the answer.
    if (!safe) return;
    if (c < 0x80) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      safe = alnum || c == '/' || c == '.' || c == '-' || c == '_' || c == '~' || c == '+';
    } else {
      safe = unicode::is_alphanumeric(c);
    }
  });
  return safe;
}

}  // namespace

std::string quote_as(std::string_view word) {
  if (word.empty()) return "''";
  if (word.starts_with("~/")) {
    if (word.size() == 2) return std::string(word);
    // Only the rest is quoted: ~/a b becomes ~/'a b'.
    return "~/" + quote_as(word.substr(2));
  }
  if (is_safe(word)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace wexo::terminal::shell_quote
