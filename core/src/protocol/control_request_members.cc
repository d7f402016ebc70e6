// The copying, moving, destruction and comparison of a control request, compiled once here rather
// than in every file that passes a request along; apart from its codec, whose files are heavy
// enough.
#include "protocol/control_request.h"
#include "protocol/variant_members.h"

namespace wexo::daemon::control {

WEXO_VARIANT_MEMBERS(ControlRequest);

}  // namespace wexo::daemon::control
