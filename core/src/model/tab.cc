#include "model/tab.h"

#include "json/record.h"

namespace wexo::model {

// Compared here once, not inline in every file that compares a tree holding tabs.
bool Tab::operator==(const Tab&) const = default;

}  // namespace wexo::model

WEXO_JSON_DEFINE(model::Tab);
WEXO_BOX_DEFINE(model::Tab);
