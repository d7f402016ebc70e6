/*
 * Sorts agents by the state of their hooks, for listing and for diagnosis. Two thin wrappers list
 * the agents in a wanted state by slug or by display name. The diagnosis first gathers the agents
 * that run in live panes without reporting, and only then asks the backend about each of them.
 */
#include "commands/hooks.h"

#include <algorithm>

#include "agents/hook_agent.h"
#include "base/sorted_index.h"
#include "model/machine.h"
#include "protocol/control/control_reply.h"

namespace wexo::cli::commands {
namespace {

// The naming function is a parameter, so both lists share one filter and keep the same order.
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
    const model::Machine& machine, const std::vector<protocol::control::PaneAgentState>& reporting, Backend& backend) {
  // One look at each pane and each report: the agents that run in a live pane that reports
  // nothing.
  std::vector<std::pair<model::PaneId, bool>> reported;
  // Only the presence of a pane id matters; the paired value is never read.
  for (const auto& s : reporting) reported.emplace_back(s.pane_id, true);
  const SortedIndex<model::PaneId, bool> reports(std::move(reported));
  std::vector<agents::HookAgent> silent;
  for (const model::PaneRecord& p : machine.panes) {
    if (!p.live || !p.agent || reports.contains(p.id)) continue;
    // An agent with no hook counterpart is skipped, and one running in several silent panes is
    // kept once.
    if (auto agent = agents::for_cli_agent(p.agent->agent); agent && std::ranges::find(silent, *agent) == silent.end())
      silent.push_back(*agent);
  }
  std::vector<std::pair<agents::HookAgent, bool>> out;
  // Walks the fixed list rather than the gathered one, so the order does not depend on the panes.
  for (agents::HookAgent agent : agents::ALL) {
    if (std::ranges::find(silent, agent) == silent.end()) continue;
    const auto state = backend.agent_hooks_state(agent);
    // Other states add nothing, even though the agent is silent.
    if (state == agents::HooksState::NotInstalled) out.emplace_back(agent, false);
    if (state == agents::HooksState::Outdated) out.emplace_back(agent, true);
  }
  return out;
}

}  // namespace wexo::cli::commands
