/*
 * Compiles the JSON codecs of the agent state and of past sessions, with their optional and list
 * forms, from the schemas in the header.
 */
#include "records/session_state.h"

#include "json/record.h"

WEXO_JSON_DEFINE(records::AgentReadout);
WEXO_JSON_DEFINE(records::AgentSessionState);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::records::AgentSessionState>);
WEXO_JSON_DEFINE(records::PastSession);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::records::PastSession>);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(std::vector<wexo::records::PastSession>);
