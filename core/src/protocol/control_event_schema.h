// The record schemas of protocol/control_event.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/control_event.h"

namespace wexo::json {

// Defines the schema of one event struct. The struct's name is also turned into the record's name,
// so GitEnd is recorded as "GitEnd"; the snake_case wire name is given separately in the tagged
// schema at the end.
#define WEXO_EVENT_RECORD(Kind, ...)                            \
  template <>                                                   \
  inline constexpr auto schema<protocol::control::event::Kind> = \
      record<protocol::control::event::Kind>(#Kind, __VA_ARGS__)
// The member's name becomes its JSON key: WEXO_EVENT_FIELD(GitEnd, code) yields the pointer to
// GitEnd::code with the key "code". Renaming a member in the struct therefore changes the wire
// format.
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

// Ties each event to its wire name. A new event with fields needs both a record above and a
// struct_variant row here. LayoutResync is a unit variant with no record to take a name from, so
// its row spells out "LayoutResync" beside the wire name.
template <>
inline constexpr auto schema<protocol::control::ControlEvent> = tagged<protocol::control::ControlEvent>(
    "ControlEvent", struct_variant<protocol::control::event::Watch>("watch"),
    struct_variant<protocol::control::event::WatchOverflow>("watch_overflow"),
    struct_variant<protocol::control::event::GitChunk>("git_chunk"),
    struct_variant<protocol::control::event::GitEnd>("git_end"),
    struct_variant<protocol::control::event::PaneExited>("pane_exited"),
    struct_variant<protocol::control::event::AgentStatus>("agent_status"),
    struct_variant<protocol::control::event::Preempted>("preempted"),
    struct_variant<protocol::control::event::GuiOpen>("gui_open"),
    struct_variant<protocol::control::event::Layout>("layout"), unit_variant<protocol::control::event::LayoutResync>("layout_resync", "LayoutResync"));

}  // namespace wexo::json
