// The making, copying, moving, destruction and comparison of a successful control reply (see
// control_request_members.cc).
#include "protocol/control/control_reply.h"
#include "base/variant_members.h"

namespace wexo::protocol::control {

ReplyOk::ReplyOk() = default;
WEXO_VARIANT_ADOPT(ReplyOk, ReplyOk);
WEXO_VARIANT_MEMBERS(ReplyOk);

}  // namespace wexo::protocol::control
