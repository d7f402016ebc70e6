// The one resolver of the verbs' targets: the address a verb was given, else the WEXO_PANE /
// WEXO_WS context as the verb allows, made into the pane ids, tab or workspace address it acts on.
#pragma once

#include <optional>
#include <vector>

#include "address.h"
#include "base/error.h"
#include "context.h"
#include "target.h"

namespace wexo::cli {

// The resolved target: the field of the verb's kind is filled, unless its fallback gave none.
struct Target {
  std::vector<PaneId> panes{};
  std::optional<TabAddress> tab{};
  std::optional<WorkspaceAddress> workspace{};

  bool operator==(const Target&) const = default;
};

Result<Target> resolve(TargetKind kind, const Address& address, const Context& context);

}  // namespace wexo::cli
