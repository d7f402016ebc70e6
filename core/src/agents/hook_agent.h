// The coding agents whose status hooks the desktop application installs and this library can
// inspect, and the three states an inspection reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/cli_agent.h"

namespace wexo::agents {

// Declaration order is the table order; `ALL` is the order every report walks.
enum class HookAgent : std::uint8_t {
  Claude, Codex, TraeCli, Copilot, OpenCode, Pi, Grok, Omp, Gemini, Droid, Qwen, Goose, Kimi,
  QoderCli, Crush, CodeBuddy, Cursor, PrimeAgent, Antigravity, QoderCliCn, Empryo, Jcode, Muse,
};

enum class HooksState : std::uint8_t { NotInstalled = 0, Installed = 1, Outdated = 2 };

struct HookAgentInfo {
  HookAgent agent;
  std::string_view slug;          // the agent word of its hook commands
  std::string_view display_name;  // the product's own name
  records::CLIAgent cli_agent;
};

inline constexpr std::array<HookAgentInfo, 23> kHookAgents = {{
    {HookAgent::Claude, "claude", "Claude Code", records::CLIAgent::Claude},
    {HookAgent::Codex, "codex", "Codex", records::CLIAgent::Codex},
    {HookAgent::TraeCli, "traecli", "TraeCode", records::CLIAgent::TraeCode},
    {HookAgent::Copilot, "copilot", "Copilot CLI", records::CLIAgent::Copilot},
    {HookAgent::OpenCode, "opencode", "OpenCode", records::CLIAgent::OpenCode},
    {HookAgent::Pi, "pi", "Pi", records::CLIAgent::Pi},
    {HookAgent::Grok, "grok", "Grok Build", records::CLIAgent::Grok},
    {HookAgent::Omp, "omp", "Oh My Pi", records::CLIAgent::OhMyPi},
    {HookAgent::Gemini, "gemini", "Gemini", records::CLIAgent::Gemini},
    {HookAgent::Droid, "droid", "Droid", records::CLIAgent::Droid},
    {HookAgent::Qwen, "qwen", "Qwen Code", records::CLIAgent::Qwen},
    {HookAgent::Goose, "goose", "Goose", records::CLIAgent::Goose},
    {HookAgent::Kimi, "kimi", "Kimi Code", records::CLIAgent::Kimi},
    {HookAgent::QoderCli, "qodercli", "Qoder CLI", records::CLIAgent::QoderCLI},
    {HookAgent::Crush, "crush", "Crush", records::CLIAgent::Crush},
    {HookAgent::CodeBuddy, "codebuddy", "CodeBuddy", records::CLIAgent::CodeBuddy},
    {HookAgent::Cursor, "cursor", "Cursor CLI", records::CLIAgent::Cursor},
    {HookAgent::PrimeAgent, "prime-agent", "Prime Agent", records::CLIAgent::PrimeAgent},
    {HookAgent::Antigravity, "antigravity", "Antigravity", records::CLIAgent::Antigravity},
    {HookAgent::QoderCliCn, "qoderclicn", "Qoder CN CLI", records::CLIAgent::QoderCLICn},
    {HookAgent::Empryo, "empryo", "Empryo", records::CLIAgent::Empryo},
    {HookAgent::Jcode, "jcode", "jcode", records::CLIAgent::Jcode},
    {HookAgent::Muse, "muse", "Muse Code", records::CLIAgent::Muse},
}};

// Inspection order: the table's, with qoderclicn right after qodercli.
inline constexpr std::array<HookAgent, 23> ALL = {
    HookAgent::Claude,     HookAgent::Codex,      HookAgent::TraeCli,     HookAgent::Copilot, HookAgent::OpenCode,
    HookAgent::Pi,         HookAgent::Grok,       HookAgent::Omp,         HookAgent::Gemini,  HookAgent::Droid,
    HookAgent::Qwen,       HookAgent::Goose,      HookAgent::Kimi,        HookAgent::QoderCli, HookAgent::QoderCliCn,
    HookAgent::Crush,      HookAgent::CodeBuddy,  HookAgent::Cursor,      HookAgent::PrimeAgent,
    HookAgent::Antigravity, HookAgent::Empryo,    HookAgent::Jcode,       HookAgent::Muse,
};

constexpr const HookAgentInfo& info(HookAgent a) { return kHookAgents[static_cast<std::size_t>(a)]; }
constexpr std::string_view slug(HookAgent a) { return info(a).slug; }
constexpr std::string_view display_name(HookAgent a) { return info(a).display_name; }

// The hook agent of a pane's agent; Aider, Amp, Auggie, Hermes and Vibe have none.
constexpr std::optional<HookAgent> for_cli_agent(records::CLIAgent a) {
  for (const HookAgentInfo& i : kHookAgents)
    if (i.cli_agent == a) return i.agent;
  return std::nullopt;
}

}  // namespace wexo::agents
