// The coding agents that may run in panes: wire names, slugs, default executables and how an
// initial prompt is passed on their command line; and the vocabulary of an agent's status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "json/declare.h"
#include "json/schema.h"

namespace wexo::records {

// Declaration order is the wire order (the unknown-variant message lists the names in it).
enum class CLIAgent : std::uint8_t {
  Claude, Codex, Gemini, Aider, Amp, OpenCode, Copilot, Cursor, Goose, Droid, Pi, Auggie,
  Hermes, Vibe, Antigravity, Grok, Qwen, OhMyPi, Kimi, TraeCode, QoderCLI, Crush, CodeBuddy,
  Empryo, PrimeAgent, QoderCLICn, Muse, Jcode,
};

struct AgentInfo {
  CLIAgent agent;
  std::string_view wire_name;  // also the debug text
  std::string_view slug;
  std::string_view default_command;
};

inline constexpr std::array<AgentInfo, 28> AGENTS = {{
    {CLIAgent::Claude, "Claude", "claude", "claude"},
    {CLIAgent::Codex, "Codex", "codex", "codex"},
    {CLIAgent::Gemini, "Gemini", "gemini", "gemini"},
    {CLIAgent::Aider, "Aider", "aider", "aider"},
    {CLIAgent::Amp, "Amp", "amp", "amp"},
    {CLIAgent::OpenCode, "OpenCode", "opencode", "opencode"},
    {CLIAgent::Copilot, "Copilot", "copilot", "copilot"},
    {CLIAgent::Cursor, "Cursor", "cursor", "cursor-agent"},
    {CLIAgent::Goose, "Goose", "goose", "goose"},
    {CLIAgent::Droid, "Droid", "droid", "droid"},
    {CLIAgent::Pi, "Pi", "pi", "pi"},
    {CLIAgent::Auggie, "Auggie", "auggie", "auggie"},
    {CLIAgent::Hermes, "Hermes", "hermes", "hermes"},
    {CLIAgent::Vibe, "Vibe", "vibe", "vibe"},
    {CLIAgent::Antigravity, "Antigravity", "antigravity", "agy"},
    {CLIAgent::Grok, "Grok", "grok", "grok"},
    {CLIAgent::Qwen, "Qwen", "qwen", "qwen"},
    {CLIAgent::OhMyPi, "OhMyPi", "omp", "omp"},
    {CLIAgent::Kimi, "Kimi", "kimi", "kimi"},
    {CLIAgent::TraeCode, "TraeCode", "traecli", "traecli"},
    {CLIAgent::QoderCLI, "QoderCLI", "qodercli", "qoder"},
    {CLIAgent::Crush, "Crush", "crush", "crush"},
    {CLIAgent::CodeBuddy, "CodeBuddy", "codebuddy", "codebuddy"},
    {CLIAgent::Empryo, "Empryo", "empryo", "empryo"},
    {CLIAgent::PrimeAgent, "PrimeAgent", "prime-agent", "prime-agent"},
    {CLIAgent::QoderCLICn, "QoderCLICn", "qoderclicn", "qodercn"},
    {CLIAgent::Muse, "Muse", "muse", "muse"},
    {CLIAgent::Jcode, "Jcode", "jcode", "jcode"},
}};

constexpr const AgentInfo& info(CLIAgent a) { return AGENTS[static_cast<std::size_t>(a)]; }
constexpr std::string_view wire_name(CLIAgent a) { return info(a).wire_name; }
constexpr std::string_view slug(CLIAgent a) { return info(a).slug; }
constexpr std::string_view default_command(CLIAgent a) { return info(a).default_command; }

// The agent whose slug the text names after trimming Unicode white space and lower-casing ASCII
// letters only; wire names and other spellings are not aliases.
std::optional<CLIAgent> from_slug(std::string_view text);

// The arguments that hand the agent an initial prompt, or none when it takes no prompt on its
// command line. The caller trims the prompt and does not call this for an empty one.
std::optional<std::vector<std::string>> prompt_args(CLIAgent agent, std::string_view prompt);

// The command that starts the agent: the first entry of `commands` (in the map's own order)
// whose key names the agent decides alone; its trimmed value when not blank, else the default.
template <class Map>
std::string launch_command(CLIAgent agent, const Map& commands);

template <class Map>
std::string launch_command(CLIAgent agent, const Map& commands) {
  for (const auto& [key, value] : commands) {
    if (from_slug(key) != agent) continue;
    std::string_view trimmed = unicode::trim(value);
    if (!trimmed.empty()) return std::string(trimmed);
    break;
  }
  return std::string(default_command(agent));
}

// An agent's status as the server reports it; idle is the default.
enum class AgentStatus : std::uint8_t { Idle, Working, Waiting, Done };

}  // namespace wexo::records

namespace wexo {

// Written as the wire name; read case-sensitively, also as {"Name": null}.
template <>
inline constexpr auto json::schema<records::CLIAgent> = [] {
  json::Enumeration<records::CLIAgent, records::AGENTS.size()> e{"CLIAgent", {}};
  for (std::size_t i = 0; i < records::AGENTS.size(); ++i)
    e.choices[i] = json::choice(records::AGENTS[i].agent, records::AGENTS[i].wire_name,
                                records::AGENTS[i].wire_name);
  return e;
}();

template <>
inline constexpr auto json::schema<records::AgentStatus> = json::enumeration<records::AgentStatus>(
    "AgentStatus",
    json::choice(records::AgentStatus::Idle, "idle", "Idle"),
    json::choice(records::AgentStatus::Working, "working", "Working"),
    json::choice(records::AgentStatus::Waiting, "waiting", "Waiting"),
    json::choice(records::AgentStatus::Done, "done", "Done"));

}  // namespace wexo

WEXO_JSON_DECLARE(records::CLIAgent);
WEXO_JSON_DECLARE_MEMBER(std::optional<wexo::records::CLIAgent>);
WEXO_JSON_DECLARE(records::AgentStatus);
