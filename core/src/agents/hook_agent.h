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
  core::CLIAgent cli_agent;
};

inline constexpr std::array<HookAgentInfo, 23> HOOK_AGENTS = {{
    {HookAgent::Claude, "claude", "Claude Code", core::CLIAgent::Claude},
    {HookAgent::Codex, "codex", "Codex", core::CLIAgent::Codex},
    {HookAgent::TraeCli, "traecli", "TraeCode", core::CLIAgent::TraeCode},
    {HookAgent::Copilot, "copilot", "Copilot CLI", core::CLIAgent::Copilot},
    {HookAgent::OpenCode, "opencode", "OpenCode", core::CLIAgent::OpenCode},
    {HookAgent::Pi, "pi", "Pi", core::CLIAgent::Pi},
    {HookAgent::Grok, "grok", "Grok Build", core::CLIAgent::Grok},
    {HookAgent::Omp, "omp", "Oh My Pi", core::CLIAgent::OhMyPi},
    {HookAgent::Gemini, "gemini", "Gemini", core::CLIAgent::Gemini},
    {HookAgent::Droid, "droid", "Droid", core::CLIAgent::Droid},
    {HookAgent::Qwen, "qwen", "Qwen Code", core::CLIAgent::Qwen},
    {HookAgent::Goose, "goose", "Goose", core::CLIAgent::Goose},
    {HookAgent::Kimi, "kimi", "Kimi Code", core::CLIAgent::Kimi},
    {HookAgent::QoderCli, "qodercli", "Qoder CLI", core::CLIAgent::QoderCLI},
    {HookAgent::Crush, "crush", "Crush", core::CLIAgent::Crush},
    {HookAgent::CodeBuddy, "codebuddy", "CodeBuddy", core::CLIAgent::CodeBuddy},
    {HookAgent::Cursor, "cursor", "Cursor CLI", core::CLIAgent::Cursor},
    {HookAgent::PrimeAgent, "prime-agent", "Prime Agent", core::CLIAgent::PrimeAgent},
    {HookAgent::Antigravity, "antigravity", "Antigravity", core::CLIAgent::Antigravity},
    {HookAgent::QoderCliCn, "qoderclicn", "Qoder CN CLI", core::CLIAgent::QoderCLICn},
    {HookAgent::Empryo, "empryo", "Empryo", core::CLIAgent::Empryo},
    {HookAgent::Jcode, "jcode", "jcode", core::CLIAgent::Jcode},
    {HookAgent::Muse, "muse", "Muse Code", core::CLIAgent::Muse},
}};

// Inspection order: the table's, with qoderclicn right after qodercli.
inline constexpr std::array<HookAgent, 23> ALL = {
    HookAgent::Claude,     HookAgent::Codex,      HookAgent::TraeCli,     HookAgent::Copilot, HookAgent::OpenCode,
    HookAgent::Pi,         HookAgent::Grok,       HookAgent::Omp,         HookAgent::Gemini,  HookAgent::Droid,
    HookAgent::Qwen,       HookAgent::Goose,      HookAgent::Kimi,        HookAgent::QoderCli, HookAgent::QoderCliCn,
    HookAgent::Crush,      HookAgent::CodeBuddy,  HookAgent::Cursor,      HookAgent::PrimeAgent,
    HookAgent::Antigravity, HookAgent::Empryo,    HookAgent::Jcode,       HookAgent::Muse,
};

constexpr const HookAgentInfo& info(HookAgent a) { return HOOK_AGENTS[static_cast<std::size_t>(a)]; }
constexpr std::string_view slug(HookAgent a) { return info(a).slug; }
constexpr std::string_view display_name(HookAgent a) { return info(a).display_name; }

// The hook agent of a pane's agent; Aider, Amp, Auggie, Hermes and Vibe have none.
constexpr std::optional<HookAgent> for_cli_agent(core::CLIAgent a) {
  for (const HookAgentInfo& i : HOOK_AGENTS)
    if (i.cli_agent == a) return i.agent;
  return std::nullopt;
}

}  // namespace wexo::agents
