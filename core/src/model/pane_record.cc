#include "model/pane_record.h"

#include "json/record.h"

namespace wexo::model {

// Compared here once, not inline in every file that compares a message carrying panes.
bool PaneRecord::operator==(const PaneRecord&) const = default;
bool PaneSeed::operator==(const PaneSeed&) const = default;

}  // namespace wexo::model

WEXO_JSON_DEFINE(model::AgentFacts);
WEXO_JSON_DEFINE(model::PaneRecord);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::model::PaneRecord>);
WEXO_JSON_DEFINE(model::PaneSeed);
