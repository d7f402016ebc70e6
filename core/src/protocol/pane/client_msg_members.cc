// The making from an alternative, copying, moving and destruction of a client's pane-protocol request (see
// control_request_members.cc).
#include "protocol/pane/client_msg.h"
#include "base/variant_members.h"

namespace wexo::protocol {

WEXO_VARIANT_ADOPT(ClientMsg::Variant, Variant);
WEXO_VARIANT_SPECIAL_MEMBERS(ClientMsg::Variant, Variant);

}  // namespace wexo::protocol
