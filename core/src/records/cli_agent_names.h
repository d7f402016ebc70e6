// The names people know the coding agents by, as tab labels show them ("Claude Code").
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "records/cli_agent.h"

namespace wexo::records {

// In the declaration order of `CLIAgent`.
inline constexpr std::array<std::string_view, AGENTS.size()> DISPLAY_NAMES = {
    "Claude Code", "Codex",     "Gemini",    "Aider",       "Amp",          "OpenCode",  "Copilot",
    "Cursor",      "Goose",     "Droid",     "Pi",          "Auggie",       "Hermes",    "Vibe",
    "Antigravity", "Grok",      "Qwen Code", "Oh My Pi",    "Kimi Code",    "TraeCode",  "Qoder CLI",
    "Crush",       "CodeBuddy", "Empryo",    "Prime Agent", "Qoder CN CLI", "Muse Code", "jcode",
};

constexpr std::string_view display_name(CLIAgent a) { return DISPLAY_NAMES[static_cast<std::size_t>(a)]; }

}  // namespace wexo::records
