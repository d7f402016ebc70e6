/*
 * Wraps address texts as views into the caller's strings, which must outlive the Address.
 */
#include "target.h"

namespace wexo::cli {

Address Address::of(const std::optional<std::string>& text, Fallback fallback) {
  Address a{{}, fallback};
  // An empty string is still added; only nullopt leaves the list empty.
  if (text) a.texts.push_back(*text);
  return a;
}

Address Address::of(const std::string& text) { return Address{{text}, Fallback::Context}; }

Address Address::of(const std::vector<std::string>& texts, Fallback fallback) {
  return Address{{texts.begin(), texts.end()}, fallback};
}

}  // namespace wexo::cli
