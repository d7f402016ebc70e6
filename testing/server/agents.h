// The agents a test says run on this stand-in. "standin-agents.json" in the configuration
// directory holds the agent states the server reports and extra pane records for its snapshot:
//
//   {"states": [{"pane_id": 7, "agent": "Codex", "state": {"status": "working"}}],
//    "panes": [{"id": 9, "live": true, "agent": {"agent": "Claude"}}]}
//
// The file is read at every request; without it the server watches no agents.
#pragma once

#include <string_view>
#include <vector>

namespace wexo::model {
struct PaneRecord;
}
namespace wexo::protocol::control {
struct PaneAgentState;
}  // namespace wexo::protocol::control

namespace wexo::standin::agents {

inline constexpr std::string_view kFile = "standin-agents.json";

std::vector<protocol::control::PaneAgentState> states();
// Pane records that the machine snapshot lists beside those of its tabs.
std::vector<model::PaneRecord> panes();

}  // namespace wexo::standin::agents
