/*
 * Defines the JSON codecs of the agent types, finds an agent by its slug in the AGENTS table, and
 * builds the arguments that pass an initial prompt.
 */
#include "records/cli_agent.h"

#include "json/record.h"

WEXO_JSON_DEFINE(records::CLIAgent);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::records::CLIAgent>);
WEXO_JSON_DEFINE(records::AgentStatus);

namespace wexo::records {

std::optional<CLIAgent> from_slug(std::string_view text) {
  std::string key(unicode::trim(text));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // " Claude " becomes "claude" and matches, but "OhMyPi" becomes "ohmypi" and does not, since its
  // slug is "omp".
  for (const auto& a : AGENTS) {
    if (a.slug == key) return a.agent;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> prompt_args(CLIAgent agent, std::string_view prompt) {
  switch (agent) {
    case CLIAgent::Claude:
    case CLIAgent::Codex: return std::vector<std::string>{std::string(prompt)};
    // Gemini takes the prompt as the value of -i, Claude and Codex as a plain argument.
    case CLIAgent::Gemini: return std::vector<std::string>{"-i", std::string(prompt)};
    default: return std::nullopt;
  }
}

}  // namespace wexo::records
