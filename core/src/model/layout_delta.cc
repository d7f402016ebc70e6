#include "model/layout_delta.h"

#include "json/record.h"

namespace wexo::model {

WEXO_FLAT_VARIANT_MEMBERS(LayoutDelta, LayoutDelta);
WEXO_FLAT_VARIANT_EQUALITY(LayoutDelta);

}  // namespace wexo::model

WEXO_JSON_DEFINE(model::delta::WorkspaceCreated);
WEXO_JSON_DEFINE(model::delta::WorkspaceRenamed);
WEXO_JSON_DEFINE(model::delta::WorkspaceTouched);
WEXO_JSON_DEFINE(model::delta::ActiveTabChanged);
WEXO_JSON_DEFINE(model::delta::TabCreated);
WEXO_JSON_DEFINE(model::delta::TabClosed);
WEXO_JSON_DEFINE(model::delta::TabRenamed);
WEXO_JSON_DEFINE(model::delta::TabMoved);
WEXO_JSON_DEFINE(model::delta::TabRegrouped);
WEXO_JSON_DEFINE(model::delta::GroupsChanged);
WEXO_JSON_DEFINE(model::delta::TabRestructured);
WEXO_JSON_DEFINE(model::delta::RatioChanged);
WEXO_JSON_DEFINE(model::delta::PaneFacts);
WEXO_JSON_DEFINE(model::LayoutDelta);
