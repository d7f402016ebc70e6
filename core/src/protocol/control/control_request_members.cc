// The making, copying, moving, destruction and comparison of a control request, compiled once here
// rather than in every file that makes or passes a request along; apart from its codec, whose
// files are heavy enough.
#include "protocol/control/control_request.h"
#include "base/variant_members.h"

namespace wexo::protocol::control {

ControlRequest::ControlRequest() = default;
WEXO_VARIANT_ADOPT(ControlRequest, ControlRequest);
WEXO_VARIANT_MEMBERS(ControlRequest);

}  // namespace wexo::protocol::control
