// The one resolver of the verbs' targets: the address a verb was given, else the WEXO_PANE /
// WEXO_WS context as the verb allows, made into pane ids, or a tab or workspace address that is
// then looked up in the machine's snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "base/error.h"
#include "base/sorted_index.h"
#include "context.h"
#include "model/machine.h"
#include "target.h"

namespace wexo::cli {

// A tab found in the snapshot, with the workspace that holds it.
struct TabRef {
  records::WorkspaceId workspace;
  records::TabId tab;
  bool operator==(const TabRef&) const = default;
};

// The resolved target: the field of the verb's kind is filled, unless its fallback gave none.
// A tab or workspace address is also looked up: `ws` / `tab` then hold the ids it names, and
// `machine` the snapshot they were found in.
struct Target {
  std::vector<PaneId> panes{};
  std::optional<TabAddress> tab{};
  std::optional<WorkspaceAddress> workspace{};

  std::optional<records::WorkspaceId> ws{};
  std::optional<TabRef> tab_ref{};
  std::optional<model::Machine> machine{};

  bool operator==(const Target&) const = default;
  // True when an address remains to be looked up in the snapshot.
  bool needs_machine() const { return tab.has_value() || workspace.has_value(); }
};

namespace resolve {

// The address, or the context, parsed; nothing is looked up yet.
Result<Target> target(TargetKind kind, const Address& address, const Context& context);
// Looks the tab or workspace address of `target` up in `machine`, which it then keeps. `on` is the
// `-m` name the snapshot came through, which the failures' advice carries; so below.
Result<void> look_up(Target& target, model::Machine machine, const std::optional<std::string>& on);

// Each tab's 1-based position across all workspaces in the server's order (the @ numbers),
// counted once for a whole listing; of two tabs with the same id the earlier one counts.
class TabOrdinals {
 public:
  explicit TabOrdinals(const std::vector<model::Workspace>& workspaces);
  // None when no workspace holds the tab.
  std::optional<std::uint64_t> of(const records::TabId& tab) const;

 private:
  SortedIndex<Uuid, std::uint64_t> index_;
};
Result<TabRef> tab(const std::vector<model::Workspace>& workspaces, const TabAddress& address,
                   const std::optional<std::string>& on);
Result<const model::Workspace*> workspace(const std::vector<model::Workspace>& workspaces,
                                          const WorkspaceAddress& address, const std::optional<std::string>& on);
// The first 8 characters of an id's text.
std::string short_id(const records::WorkspaceId& id);
std::string short_id(const records::TabId& id);

}  // namespace resolve

namespace commands {
// The workspace named by `text`, else by WEXO_WS, else the "not inside a wexo shell" error.
Result<records::WorkspaceId> resolve_ws(std::optional<std::string_view> text, const Context& context,
                               const std::vector<model::Workspace>& workspaces);
}  // namespace commands

}  // namespace wexo::cli
