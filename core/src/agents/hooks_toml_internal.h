// The hook checks of agents whose hooks are entries of a TOML configuration file.
#pragma once

#include <span>
#include <string_view>

#include "agents/hooks.h"

namespace wexo::agents {

// Kimi: the [[hooks]] tables whose command carries the agent's marker.
HooksState toml_hooks_state(std::string_view text, HookAgent agent, std::string_view exe,
                            std::span<const EventPair> events);
// jcode: the [hooks] table, one command or list of commands per event.
HooksState jcode_hooks_state(std::string_view text, std::string_view exe);

}  // namespace wexo::agents
