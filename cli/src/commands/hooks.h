// What `doctor` and `agents` make of the agents' hook states.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "backend/backend.h"

namespace wexo::model {
struct Machine;
}
namespace wexo::protocol::control {
struct PaneAgentState;
}  // namespace wexo::protocol::control

namespace wexo::cli::commands {

using HookStates = std::vector<std::pair<agents::HookAgent, agents::HooksState>>;

// The slugs, or the display names, of the agents in `wanted`, in list order.
std::vector<std::string> hooks_json(const HookStates& states, agents::HooksState wanted);
std::vector<std::string> hooks_summary(const HookStates& states, agents::HooksState wanted);

// The agents that run in a live pane without reporting their status and whose hooks are not
// installed (false) or outdated (true), in inspection order. The state of an agent that runs in
// no such pane is never asked for.
std::vector<std::pair<agents::HookAgent, bool>> agent_hook_diagnostics(
    const model::Machine& machine, const std::vector<protocol::control::PaneAgentState>& reporting, Backend& backend);

}  // namespace wexo::cli::commands
