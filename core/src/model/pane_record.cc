#include "model/pane_record.h"

#include "json/record.h"

WEXO_JSON_DEFINE(model::AgentFacts);
WEXO_JSON_DEFINE(model::PaneRecord);
WEXO_JSON_DEFINE(model::PaneSeed);
