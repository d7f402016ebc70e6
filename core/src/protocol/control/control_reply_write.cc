// The writing and debug text of control replies; reading is control_reply.cc's, so that each
// file instantiates half the engine.
#include "protocol/control/control_reply.h"

#include "protocol/control/control_reply_schema_internal.h"

WEXO_JSON_DEFINE_WRITE(protocol::control::PaneAgentState);
WEXO_JSON_DEFINE_WRITE(protocol::control::ReplyOk);
WEXO_JSON_DEFINE_WRITE(protocol::control::WireErrorKind);
WEXO_JSON_DEFINE_WRITE(protocol::control::WireError);
WEXO_JSON_DEFINE_WRITE(protocol::control::ControlReply);
