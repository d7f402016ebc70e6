// The codec of control events (their records and one row per event), and what is read off an
// event.
#include "protocol/control/control_event.h"

#include "json/footprint.h"
#include "json/record.h"
#include "model/printable.h"

// The events' records, and one row per event, each bound to its alternative by type.
namespace wexo::json {

// The C++ name of the event doubles as the name of its record.
#define WEXO_EVENT_RECORD(Kind, ...)                            \
  template <>                                                   \
  inline constexpr auto schema<protocol::control::event::Kind> = \
      record<protocol::control::event::Kind>(#Kind, __VA_ARGS__)
// The member's name becomes the JSON key, so renaming a member in the header changes the wire
// format: Watch::paths is read and written as "paths".
#define WEXO_EVENT_FIELD(Kind, member) field<&protocol::control::event::Kind::member>(#member)

WEXO_EVENT_RECORD(Watch, WEXO_EVENT_FIELD(Watch, id), WEXO_EVENT_FIELD(Watch, paths));
WEXO_EVENT_RECORD(WatchOverflow, WEXO_EVENT_FIELD(WatchOverflow, id));
WEXO_EVENT_RECORD(GitChunk, WEXO_EVENT_FIELD(GitChunk, id), WEXO_EVENT_FIELD(GitChunk, bytes));
WEXO_EVENT_RECORD(GitEnd, WEXO_EVENT_FIELD(GitEnd, id), WEXO_EVENT_FIELD(GitEnd, code),
                  WEXO_EVENT_FIELD(GitEnd, failed));
WEXO_EVENT_RECORD(PaneExited, WEXO_EVENT_FIELD(PaneExited, pane_id), WEXO_EVENT_FIELD(PaneExited, code));
WEXO_EVENT_RECORD(AgentStatus, WEXO_EVENT_FIELD(AgentStatus, pane_id), WEXO_EVENT_FIELD(AgentStatus, json));
WEXO_EVENT_RECORD(Preempted, WEXO_EVENT_FIELD(Preempted, workspace), WEXO_EVENT_FIELD(Preempted, by));
WEXO_EVENT_RECORD(GuiOpen, WEXO_EVENT_FIELD(GuiOpen, path), WEXO_EVENT_FIELD(GuiOpen, workspace));
WEXO_EVENT_RECORD(Layout, WEXO_EVENT_FIELD(Layout, workspace), WEXO_EVENT_FIELD(Layout, delta));

#undef WEXO_EVENT_FIELD
#undef WEXO_EVENT_RECORD

// A lambda called on the spot, so that the short namespace name stays local to it.
template <>
inline constexpr auto schema<protocol::control::ControlEvent> = [] {
  namespace ev = protocol::control::event;
  // The tags are written out by hand, unlike the record names and keys above, so renaming an event
  // type leaves its tag alone.
  return tagged<protocol::control::ControlEvent>(
      "ControlEvent",
      struct_variant<ev::Watch>("watch"),
      struct_variant<ev::WatchOverflow>("watch_overflow"),
      struct_variant<ev::GitChunk>("git_chunk"),
      struct_variant<ev::GitEnd>("git_end"),
      struct_variant<ev::PaneExited>("pane_exited"),
      struct_variant<ev::AgentStatus>("agent_status"),
      struct_variant<ev::Preempted>("preempted"),
      struct_variant<ev::GuiOpen>("gui_open"),
      struct_variant<ev::Layout>("layout"),
      unit_variant<ev::LayoutResync>("layout_resync", "LayoutResync"));
}();

}  // namespace wexo::json

WEXO_JSON_DEFINE(protocol::control::ControlEvent);

namespace wexo::protocol::control {

// A new event that carries pane records must be handled here too; otherwise the empty result tells
// the caller to print the original, passwords included.
std::optional<ControlEvent> secret_free_copy(const ControlEvent& e) {
  // Only layout changes carry pane records.
  const auto* layout = get_if<event::Layout>(&e);
  if (layout == nullptr) return std::nullopt;
  // without_secrets takes its argument by value, so it changes a copy and the delta in `e` keeps
  // its secrets.
  return ControlEvent{event::Layout{layout->workspace, model::without_secrets(*layout->delta)}};
}

// The qualifier is needed: without it the name would find this function itself.
std::size_t owned_bytes(const ControlEvent& e) { return json::owned_bytes(e); }

// Expanded here once, so that files which only hold or pass events need not instantiate these
// members.
WEXO_FLAT_VARIANT_MEMBERS(ControlEvent, ControlEvent);
WEXO_FLAT_VARIANT_EQUALITY(ControlEvent);

}  // namespace wexo::protocol::control
