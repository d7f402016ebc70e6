/*
 * Finds an agent by its slug, whatever the ASCII case or surrounding white space, and builds the
 * arguments that pass an agent its prompt.
 */
#include "core/agents/cli_agent.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace wexo::core {

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < len) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    // Ill-formed UTF-8 makes `c` negative and ends the trim, so broken bytes stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = len;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<CLIAgent> from_slug(std::string_view text) {
  std::string key(trim_white_space(text));
  for (char& c : key) {
    // Folds ASCII only, whatever the locale; a slug holding a capital in AGENTS could never match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& a : AGENTS) {
    if (a.slug == key) return a.agent;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> prompt_args(CLIAgent agent, std::string_view prompt) {
  switch (agent) {
    case CLIAgent::Claude:
    case CLIAgent::Codex: return std::vector<std::string>{std::string(prompt)};
    case CLIAgent::Gemini: return std::vector<std::string>{"-i", std::string(prompt)};
    // Unset means no known way to pass a prompt; an empty prompt still yields an argument for the
    // agents above.
    default: return std::nullopt;
  }
}

}  // namespace wexo::core
