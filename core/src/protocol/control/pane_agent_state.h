// What the server reports on the coding agent in each pane (the `agent_states` reply).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/flat_variant_ops.h"
#include "json/declare.h"
#include "records/cli_agent.h"
#include "records/session_state.h"

namespace wexo::protocol::control {

// The server's report on the coding agent in one pane.
struct PaneAgentState {
  std::uint64_t pane_id = 0;
  std::optional<records::CLIAgent> agent;
  records::AgentSessionState state;
  bool operator==(const PaneAgentState&) const = default;
};

}  // namespace wexo::protocol::control

WEXO_JSON_DECLARE(protocol::control::PaneAgentState);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::control::PaneAgentState>);
WEXO_FLAT_VARIANT_ALTERNATIVE(std::vector<wexo::protocol::control::PaneAgentState>);
