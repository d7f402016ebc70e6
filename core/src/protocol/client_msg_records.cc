// The codecs of the records that client messages carry, apart from the kind table of the
// messages themselves (client_msg.cc): each is heavy enough for a file of its own.
#include "json/path_codec.h"
#include "json/record.h"
#include "protocol/client_msg_schema.h"
#include "protocol/client_msg.h"

WEXO_JSON_DEFINE(protocol::ClientMsg::EnsureLoopback);
WEXO_JSON_DEFINE(protocol::ClientMsg::WorkspaceSsh);
WEXO_JSON_DEFINE(protocol::RestoreFrom);
WEXO_JSON_DEFINE(protocol::OwnedSpawn);
WEXO_JSON_DEFINE(protocol::lease_op::Take);
WEXO_JSON_DEFINE(protocol::LeaseOp);
WEXO_JSON_DEFINE(protocol::workspace_op::EnsureLoopback);
WEXO_JSON_DEFINE(protocol::workspace_op::AddForward);
WEXO_JSON_DEFINE(protocol::workspace_op::RemoveForward);
WEXO_JSON_DEFINE(protocol::workspace_op::SetForwardEnabled);
WEXO_JSON_DEFINE(protocol::workspace_op::SftpList);
WEXO_JSON_DEFINE(protocol::workspace_op::SftpOp);
WEXO_JSON_DEFINE(protocol::workspace_op::SftpTransferStart);
WEXO_JSON_DEFINE(protocol::WorkspaceOp);
