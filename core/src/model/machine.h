// One machine's layout as the server reports it: workspaces with their tabs, and the flat list
// of pane records that the tabs' split trees refer to by id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/box.h"
#include "model/group_key.h"
#include "model/pane_record.h"
#include "model/tab.h"
#include "records/workspace_id.h"
#include "json/declare.h"
#include "json/schema.h"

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
  records::WorkspaceId id;  // read: a fresh v4 id when the server sent none
  std::optional<std::string> name;
  std::uint64_t last_active = 0;
  std::vector<Tab> tabs;
  std::optional<records::TabId> active_tab;  // need not name one of `tabs`
  std::optional<Attachment> attachment;
  WorkspaceGroups groups;
  std::vector<ClosedTab> closed;

  static records::WorkspaceId fresh_id() { return records::WorkspaceId{Uuid::new_v4()}; }
  bool operator==(const Workspace&) const;
};

struct Machine {
  std::vector<Workspace> workspaces;
  std::vector<PaneRecord> panes;

  bool operator==(const Machine&) const;
};

struct ReopenedTab {
  Tab tab;
  std::uint64_t closed_at = 0;
  std::vector<PaneRecord> panes;

  bool operator==(const ReopenedTab&) const;
};

}  // namespace wexo::model

// The trees that replies carry boxed are copied and freed in machine.cc and tab.cc.
WEXO_BOX_COMPILED(model::Machine);
WEXO_BOX_COMPILED(model::Workspace);
WEXO_BOX_COMPILED(model::ReopenedTab);

namespace wexo::json {

template <>
inline constexpr auto schema<model::Attachment> =
    record<model::Attachment>("Attachment", field<&model::Attachment::hostname>("hostname").defaulted(),
                              field<&model::Attachment::since>("since").defaulted());

template <>
inline constexpr auto schema<model::ClosedTab> = record<model::ClosedTab>(
    "ClosedTab", field<&model::ClosedTab::tab>("tab"), field<&model::ClosedTab::closed_at>("closed_at").defaulted());

template <>
inline constexpr auto schema<model::Workspace> = record<model::Workspace>(
    "Workspace", field<&model::Workspace::id>("id").defaulted_with(model::Workspace::fresh_id),
    field<&model::Workspace::name>("name").defaulted(),
    field<&model::Workspace::last_active>("last_active").defaulted(),
    field<&model::Workspace::tabs>("tabs").defaulted(),
    field<&model::Workspace::active_tab>("active_tab").defaulted(),
    field<&model::Workspace::attachment>("attachment").defaulted().skip_if_empty(),
    field<&model::Workspace::groups>("groups").defaulted().skip_if([](const model::WorkspaceGroups& g) { return g.is_empty(); }),
    field<&model::Workspace::closed>("closed").defaulted().skip_if_empty());

template <>
inline constexpr auto schema<model::Machine> =
    record<model::Machine>("Machine", field<&model::Machine::workspaces>("workspaces").defaulted(),
                           field<&model::Machine::panes>("panes").defaulted());

template <>
inline constexpr auto schema<model::ReopenedTab> = record<model::ReopenedTab>(
    "ReopenedTab", field<&model::ReopenedTab::tab>("tab"),
    field<&model::ReopenedTab::closed_at>("closed_at").defaulted(),
    field<&model::ReopenedTab::panes>("panes").defaulted());

// Read and written by its declaration; only the debug text (below) is its own.
template <>
struct Codec<model::Attachment> {
  static Decoded<model::Attachment> read(Reader& r);
  static Decoded<model::Attachment> from_value(const Value& v);
  static void write(Writer& w, const model::Attachment& v);
  static Value to_value(const model::Attachment& v);
};

}  // namespace wexo::json

WEXO_JSON_DECLARE(model::ClosedTab);
WEXO_JSON_DECLARE(model::Workspace);
WEXO_JSON_DECLARE(model::Machine);
WEXO_JSON_DECLARE(model::ReopenedTab);
// The reply that reopens a tab holds one boxed.
WEXO_JSON_DECLARE_MEMBER(wexo::Boxed<wexo::model::ReopenedTab>);

namespace wexo {

// The token is in memory only, but the debug text shows it like any other field.
template <>
struct Debug<model::Attachment> {
  static void fmt(DebugFormatter& f, const model::Attachment& a);
};

}  // namespace wexo
