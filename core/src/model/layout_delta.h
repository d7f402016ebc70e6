// One change to a workspace's layout, as the server pushes it in a layout event. The client
// decodes, prints and re-encodes deltas; it never applies one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/flat_variant.h"
#include "json/declare.h"
#include "json/schema.h"
#include "model/machine.h"

namespace wexo::model {

namespace delta {
// Carries a full workspace. If its JSON has no id, the Workspace schema makes a fresh one, so
// decoding the same text twice can give unequal deltas.
struct WorkspaceCreated {
  Workspace workspace;
  bool operator==(const WorkspaceCreated&) const = default;
};
struct WorkspaceRenamed {
  std::optional<std::string> name;
  bool operator==(const WorkspaceRenamed&) const = default;
};
// No data: the enclosing event names the workspace.
using WorkspaceDeleted = std::monostate;
struct WorkspaceTouched {
  std::uint64_t last_active = 0;
  bool operator==(const WorkspaceTouched&) const = default;
};
// `tab` is not optional, so this kind cannot say that no tab is active, though
// Workspace::active_tab may be empty.
struct ActiveTabChanged {
  records::TabId tab;
  bool operator==(const ActiveTabChanged&) const = default;
};
struct TabCreated {
  std::uint64_t at = 0;
  Tab tab;
  bool operator==(const TabCreated&) const = default;
};
struct TabClosed {
  records::TabId tab;
  bool operator==(const TabClosed&) const = default;
};
struct TabRenamed {
  records::TabId tab;
  std::optional<std::string> name;
  bool operator==(const TabRenamed&) const = default;
};
// The zero in `to` is just the in-memory start value; the schema does not mark the field as
// defaulted. Nothing here checks it against the number of tabs.
struct TabMoved {
  records::TabId tab;
  std::uint64_t to = 0;
  bool operator==(const TabMoved&) const = default;
};
// Equality goes through AutoKey, so two deltas whose `last_auto` paths are "/src/app" and
// "/src/app/" can be equal though their bytes differ.
struct TabRegrouped {
  records::TabId tab;
  std::optional<records::GroupId> group;
  std::optional<AutoKey> last_auto;
  bool operator==(const TabRegrouped&) const = default;
};
// Holds the complete grouping, not a difference: a part missing from the `groups` JSON reads as
// empty or false, not as unchanged.
struct GroupsChanged {
  WorkspaceGroups groups;
  bool operator==(const GroupsChanged&) const = default;
};
// `pane` may hold SSH secrets, as may the one in PaneFacts; without_secrets has a branch for each,
// and a new kind with a PaneRecord member needs one too.
struct TabRestructured {
  Tab tab;
  std::optional<PaneRecord> pane;
  bool operator==(const TabRestructured&) const = default;
};
// An empty `path` names the root split; {A, B} goes to the root's `a`, then to that node's `b`.
// The ratio compares as a float, so a delta holding NaN is not equal even to itself.
struct RatioChanged {
  records::TabId tab;
  Path path;
  float ratio = 0;
  bool operator==(const RatioChanged&) const = default;
};
struct PaneFacts {
  PaneRecord pane;
  bool operator==(const PaneFacts&) const = default;
};
}  // namespace delta

// A new kind needs an alternative here, a record below if it has data, and an entry in the tagged
// schema, which lists the kinds in this same order.
struct LayoutDelta
    : FlatVariant<delta::WorkspaceCreated, delta::WorkspaceRenamed, delta::WorkspaceDeleted, delta::WorkspaceTouched,
                   delta::ActiveTabChanged, delta::TabCreated, delta::TabClosed, delta::TabRenamed, delta::TabMoved,
                   delta::TabRegrouped, delta::GroupsChanged, delta::TabRestructured, delta::RatioChanged,
                   delta::PaneFacts> {
  using FlatVariant::FlatVariant;
  LayoutDelta() = default;
  // Copied, moved, destroyed and compared once, in layout_delta.cc: an event carries one, and
  // every alternative holds records of the layout.
  WEXO_FLAT_VARIANT_MEMBERS_DECL(LayoutDelta);
  bool operator==(const LayoutDelta&) const;
};

}  // namespace wexo::model

namespace wexo::json {

// Field order is part of the wire form, because a record can also come as an array matched by
// position. An added field goes last, and defaulted if shorter arrays are to stay readable.
#define WEXO_DELTA_RECORD(Kind, ...) \
  template <>                        \
  inline constexpr auto schema<model::delta::Kind> = record<model::delta::Kind>(#Kind, __VA_ARGS__)

WEXO_DELTA_RECORD(WorkspaceCreated, field<&model::delta::WorkspaceCreated::workspace>("workspace"));
WEXO_DELTA_RECORD(WorkspaceRenamed, field<&model::delta::WorkspaceRenamed::name>("name"));
WEXO_DELTA_RECORD(WorkspaceTouched, field<&model::delta::WorkspaceTouched::last_active>("last_active"));
WEXO_DELTA_RECORD(ActiveTabChanged, field<&model::delta::ActiveTabChanged::tab>("tab"));
WEXO_DELTA_RECORD(TabCreated, field<&model::delta::TabCreated::at>("at"), field<&model::delta::TabCreated::tab>("tab"));
WEXO_DELTA_RECORD(TabClosed, field<&model::delta::TabClosed::tab>("tab"));
WEXO_DELTA_RECORD(TabRenamed, field<&model::delta::TabRenamed::tab>("tab"),
                  field<&model::delta::TabRenamed::name>("name"));
WEXO_DELTA_RECORD(TabMoved, field<&model::delta::TabMoved::tab>("tab"), field<&model::delta::TabMoved::to>("to"));
// An array of two elements (tab, group) is complete: the automatic key may be left out.
WEXO_DELTA_RECORD(TabRegrouped, field<&model::delta::TabRegrouped::tab>("tab"),
                  field<&model::delta::TabRegrouped::group>("group"),
                  field<&model::delta::TabRegrouped::last_auto>("last_auto").defaulted());
WEXO_DELTA_RECORD(GroupsChanged, field<&model::delta::GroupsChanged::groups>("groups"));
WEXO_DELTA_RECORD(TabRestructured, field<&model::delta::TabRestructured::tab>("tab"),
                  field<&model::delta::TabRestructured::pane>("pane"));
// `ratio` is given no fallback here, unlike the one in PaneSplit, which reads as 0.5 when left
// out.
WEXO_DELTA_RECORD(RatioChanged, field<&model::delta::RatioChanged::tab>("tab"),
                  field<&model::delta::RatioChanged::path>("path"),
                  field<&model::delta::RatioChanged::ratio>("ratio"));
WEXO_DELTA_RECORD(PaneFacts, field<&model::delta::PaneFacts::pane>("pane"));

#undef WEXO_DELTA_RECORD

// WorkspaceDeleted is std::monostate, so a second data-less kind declared the same way would be
// the same type and could not be told apart by type.
template <>
inline constexpr auto schema<model::LayoutDelta> = tagged<model::LayoutDelta>(
    "LayoutDelta", struct_variant<model::delta::WorkspaceCreated>("workspace_created"), struct_variant<model::delta::WorkspaceRenamed>("workspace_renamed"),
    unit_variant<model::delta::WorkspaceDeleted>("workspace_deleted", "WorkspaceDeleted"), struct_variant<model::delta::WorkspaceTouched>("workspace_touched"),
    struct_variant<model::delta::ActiveTabChanged>("active_tab_changed"), struct_variant<model::delta::TabCreated>("tab_created"), struct_variant<model::delta::TabClosed>("tab_closed"),
    struct_variant<model::delta::TabRenamed>("tab_renamed"), struct_variant<model::delta::TabMoved>("tab_moved"), struct_variant<model::delta::TabRegrouped>("tab_regrouped"),
    struct_variant<model::delta::GroupsChanged>("groups_changed"), struct_variant<model::delta::TabRestructured>("tab_restructured"), struct_variant<model::delta::RatioChanged>("ratio_changed"),
    struct_variant<model::delta::PaneFacts>("pane_facts"));

}  // namespace wexo::json

WEXO_JSON_DECLARE(model::LayoutDelta);
