#include "records/session_state.h"

#include "json/record.h"

WEXO_JSON_DEFINE(core::AgentReadout);
WEXO_JSON_DEFINE(core::AgentSessionState);
WEXO_JSON_DEFINE(core::PastSession);
