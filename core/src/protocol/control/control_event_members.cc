// The making, copying, moving, destruction and comparison of a control event (see
// control_request_members.cc).
#include "protocol/control/control_event.h"
#include "base/variant_members.h"

namespace wexo::protocol::control {

ControlEvent::ControlEvent() = default;
WEXO_VARIANT_ADOPT(ControlEvent, ControlEvent);
WEXO_VARIANT_MEMBERS(ControlEvent);

}  // namespace wexo::protocol::control
