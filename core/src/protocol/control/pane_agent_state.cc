/*
 * Instantiates the JSON codecs for one pane's agent report and for a list of them, both built on
 * the single schema defined here.
 */
#include "protocol/control/pane_agent_state.h"

#include "json/record.h"

namespace wexo::json {

// The quoted strings are the JSON keys, so renaming a member leaves them unchanged.
template <>
inline constexpr auto schema<protocol::control::PaneAgentState> = record<protocol::control::PaneAgentState>(
    "PaneAgentState", field<&protocol::control::PaneAgentState::pane_id>("pane_id"),
    field<&protocol::control::PaneAgentState::agent>("agent"),
    field<&protocol::control::PaneAgentState::state>("state"));

}  // namespace wexo::json

WEXO_JSON_DEFINE(protocol::control::PaneAgentState);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::control::PaneAgentState>);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(std::vector<wexo::protocol::control::PaneAgentState>);
