// One machine's layout as the server reports it: workspaces with their tabs, and the flat list
// of pane records that the tabs' split trees refer to by id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/workspace_id.h"
#include "core/model/group_key.h"
#include "core/model/pane_record.h"
#include "core/model/tab.h"

namespace wexo::model {

struct Attachment {
  std::string token;  // in memory only: never read from JSON nor written
  std::string hostname;
  std::uint64_t since = 0;

  bool operator==(const Attachment&) const = default;
};

struct ClosedTab {
  Tab tab;
  std::uint64_t closed_at = 0;

  bool operator==(const ClosedTab&) const = default;
};

struct Workspace {
  core::WorkspaceId id;  // a fresh v4 id when the server sent none
  std::optional<std::string> name;
  std::uint64_t last_active = 0;
  std::vector<Tab> tabs;
  std::optional<TabId> active_tab;  // need not name one of `tabs`
  std::optional<Attachment> attachment;
  WorkspaceGroups groups;
  std::vector<ClosedTab> closed;

  bool operator==(const Workspace&) const = default;
};

struct Machine {
  std::vector<Workspace> workspaces;
  std::vector<PaneRecord> panes;

  bool operator==(const Machine&) const = default;
};

struct ReopenedTab {
  Tab tab;
  std::uint64_t closed_at = 0;
  std::vector<PaneRecord> panes;

  bool operator==(const ReopenedTab&) const = default;
};

}  // namespace wexo::model
