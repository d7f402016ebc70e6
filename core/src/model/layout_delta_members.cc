// The making, copying, moving, destruction and comparison of a layout delta, compiled once here
// rather than in every file that passes an event along.
#include "model/layout_delta.h"
#include "base/variant_members.h"

namespace wexo::model {

LayoutDelta::LayoutDelta() = default;
WEXO_VARIANT_ADOPT(LayoutDelta, LayoutDelta);
WEXO_VARIANT_MEMBERS(LayoutDelta);

}  // namespace wexo::model
