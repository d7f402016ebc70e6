// One tab of a workspace as the server reports it.
#pragma once

#include <optional>
#include <string>

#include "core/model/group_key.h"
#include "core/model/ids.h"
#include "core/model/pane_node.h"

namespace wexo::model {

struct Tab {
  TabId id;  // a fresh v4 id when the server sent none
  std::optional<std::string> name;
  std::optional<GroupId> group;      // a pinned group of the same workspace
  std::optional<AutoKey> last_auto;  // assigned by the server
  PaneNode root;
  bool hibernated = false;

  bool operator==(const Tab&) const = default;
};

}  // namespace wexo::model
