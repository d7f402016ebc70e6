// The making from an alternative, copying, moving, destruction and comparison of a server's pane-protocol message (see
// control_request_members.cc).
#include "protocol/pane/daemon_msg.h"
#include "base/variant_members.h"

namespace wexo::protocol {

WEXO_VARIANT_ADOPT(DaemonMsg::Variant, Variant);
WEXO_VARIANT_SPECIAL_MEMBERS(DaemonMsg::Variant, Variant);
WEXO_VARIANT_EQUALITY(DaemonMsg::Variant);

}  // namespace wexo::protocol
