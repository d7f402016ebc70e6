/*
 * Expands the macros for LayoutDelta's variant members, equality and JSON code.
 */
#include "model/layout_delta.h"

#include "json/record.h"

namespace wexo::model {

WEXO_FLAT_VARIANT_MEMBERS(LayoutDelta, LayoutDelta);
WEXO_FLAT_VARIANT_EQUALITY(LayoutDelta);

}  // namespace wexo::model

WEXO_JSON_DEFINE(model::LayoutDelta);
