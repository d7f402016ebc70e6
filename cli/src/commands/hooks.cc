#include "commands/hooks.h"

#include <algorithm>

#include "agents/hook_agent.h"
#include "model/machine.h"
#include "protocol/control_reply.h"

namespace wexo::cli::commands {
namespace {

template <class Name>
std::vector<std::string> names_in(const HookStates& states, agents::HooksState wanted, Name name) {
  std::vector<std::string> out;
  for (const auto& [agent, state] : states)
    if (state == wanted) out.emplace_back(name(agent));
  return out;
}

}  // namespace

std::vector<std::string> hooks_json(const HookStates& states, agents::HooksState wanted) {
  return names_in(states, wanted, agents::slug);
}

std::vector<std::string> hooks_summary(const HookStates& states, agents::HooksState wanted) {
  return names_in(states, wanted, agents::display_name);
}

std::vector<std::pair<agents::HookAgent, bool>> agent_hook_diagnostics(
    const model::Machine& machine, const std::vector<daemon::control::PaneAgentState>& reporting, Backend& backend) {
  auto silent_pane_runs = [&](agents::HookAgent agent) {
    return std::ranges::any_of(machine.panes, [&](const model::PaneRecord& p) {
      return p.live && p.agent && agents::for_cli_agent(p.agent->agent) == agent &&
             std::ranges::none_of(reporting, [&](const auto& s) { return s.pane_id == p.id; });
    });
  };
  std::vector<std::pair<agents::HookAgent, bool>> out;
  for (agents::HookAgent agent : agents::ALL) {
    if (!silent_pane_runs(agent)) continue;
    const auto state = backend.agent_hooks_state(agent);
    if (state == agents::HooksState::NotInstalled) out.emplace_back(agent, false);
    if (state == agents::HooksState::Outdated) out.emplace_back(agent, true);
  }
  return out;
}

}  // namespace wexo::cli::commands
