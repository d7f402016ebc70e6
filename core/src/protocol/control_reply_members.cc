// The copying, moving, destruction and comparison of a successful control reply (see
// control_request_members.cc).
#include "protocol/control_reply.h"
#include "base/variant_members.h"

namespace wexo::daemon::control {

WEXO_VARIANT_MEMBERS(ReplyOk);

}  // namespace wexo::daemon::control
