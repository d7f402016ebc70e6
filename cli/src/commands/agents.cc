/*
 * Asks the server for the agents' reported states and for the machine model, and hands both to
 * `agent_hook_diagnostics`, whose entries stand for agents with outdated or missing status hooks.
 * The answer is built twice in step, as text for a person and as a JSON object, and each
 * diagnostic goes into both. A failed request or a reply of another kind ends the verb with an
 * error before either form is begun.
 */
#include "commands/agents.h"

#include <fmt/format.h>

#include "agents/hook_agent.h"
#include "commands/hooks.h"
#include "dispatch.h"
#include "json/codec.h"
#include "model/machine.h"
#include "output.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"
#include "report.h"

namespace wexo::cli::commands {
namespace {

namespace ctl = protocol::control;

Result<Outcome> run_agents(const AgentsArgs&, const Target&, Session& session) {
  auto reply = WEXO_TRY(session.backend.control(ctl::ControlRequest{ctl::request::AgentStates{}}));
  auto* states = get_if<ctl::ReplyOk::AgentStates>(&reply);
  if (states == nullptr) return fail(wrong_reply("AgentStates", reply));
  const model::Machine machine = WEXO_TRY(fetch_machine(session.backend));
  const auto diagnostics = agent_hook_diagnostics(machine, *states, session.backend);

  json::Object o;
  o.insert("agents", json::to_value(*states));
  // An empty list with diagnostics gets its own sentence, because the lines appended below name
  // agents that are running.
  std::string text = states->empty() && !diagnostics.empty() ? "no agents reporting status\n" : output::agents_table(*states);
  if (!diagnostics.empty()) {
    json::Array list;
    for (const auto& [agent, outdated] : diagnostics) {
      const std::string_view name = agents::display_name(agent);
      text += fmt::format(
          "{} is running, but its wexo agent-status hooks are {}. Open Settings → Integrations to {} the hooks, then "
          "start a new {} session.\n",
          name, outdated ? "outdated" : "not installed", outdated ? "update" : "install", name);
      json::Object d;
      d.insert("kind", "agent_status_hooks_unavailable");
      d.insert("agent", agents::slug(agent));
      d.insert("hooks_state", outdated ? "outdated" : "not_installed");
      d.insert("action", outdated ? "update" : "install");
      list.emplace_back(std::move(d));
    }
    // The key is inserted only when there are entries, so a reader of the JSON must take its
    // absence as no diagnostics.
    o.insert("diagnostics", std::move(list));
  }
  return Outcome{{std::move(text), std::move(o)}};
}

}  // namespace

constinit const Verb<AgentsArgs> kAgents{
    .cmd = {.name = "agents", .about = "Every agent on this machine: running, waiting for a reply, idle"},
    .run = run_agents,
};

}  // namespace wexo::cli::commands
