// What a server pushes on a control connection without being asked: changes in watched
// directories, the output and end of a git stream, a pane's exit or agent report, the loss of a
// workspace attachment, a request to open something in the desktop application, and layout
// changes. Read from the JSON of an event frame; written back as one compact JSON line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/box.h"
#include "base/flat_variant.h"
#include "json/compact.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"
#include "json/value.h"
#include "model/layout_delta.h"
#include "records/host_records.h"
#include "records/workspace_id.h"

namespace wexo::protocol::control {

namespace event {
// Paths changed under the directory watch `id`.
struct Watch {
  std::uint64_t id = 0;
  std::vector<std::string> paths;
  bool operator==(const Watch&) const = default;
};
// The watch lost track of changes; its directories should be read anew.
struct WatchOverflow {
  std::uint64_t id = 0;
  bool operator==(const WatchOverflow&) const = default;
};
// The next piece of output of the git stream `id`.
struct GitChunk {
  std::uint64_t id = 0;
  records::Base64Bytes bytes;
  bool operator==(const GitChunk&) const = default;
};
struct GitEnd {
  std::uint64_t id = 0;
  std::optional<std::int32_t> code;
  bool failed = false;
  bool operator==(const GitEnd&) const = default;
};
struct PaneExited {
  std::uint64_t pane_id = 0;
  std::optional<std::int32_t> code;
  bool operator==(const PaneExited&) const = default;
};
// The pane's agent report, kept as received: as its compact text, since it is only passed on.
struct AgentStatus {
  std::uint64_t pane_id = 0;
  json::CompactValue json;
  bool operator==(const AgentStatus&) const = default;
};
// `by` took the attachment of `workspace` over.
struct Preempted {
  std::string workspace;
  std::string by;
  bool operator==(const Preempted&) const = default;
};
struct GuiOpen {
  std::optional<std::string> path;
  std::optional<records::WorkspaceId> workspace;
  bool operator==(const GuiOpen&) const = default;
};
// The delta is held out of line: it is many times the size of any other event.
struct Layout {
  std::string workspace;
  Indirect<model::LayoutDelta> delta;
  bool operator==(const Layout&) const = default;
};
// The receiver's copy of the layout is stale: fetch it again.
struct LayoutResync : json::UnitVariant {};
}  // namespace event

struct ControlEvent : FlatVariant<event::Watch, event::WatchOverflow, event::GitChunk, event::GitEnd,
                                   event::PaneExited, event::AgentStatus, event::Preempted, event::GuiOpen,
                                   event::Layout, event::LayoutResync> {
  using FlatVariant::FlatVariant;
  ControlEvent() = default;
  // Copied, moved, destroyed and compared once, in control_event.cc.
  WEXO_FLAT_VARIANT_MEMBERS_DECL(ControlEvent);
  bool operator==(const ControlEvent&) const;
};

// The event as a person or a script may see it: a copy in which every SSH password and key
// passphrase of the pane records it carries (jump hosts included) reads "<redacted>"; none when
// the event carries no pane record, so that it can be printed as it is.
std::optional<ControlEvent> secret_free_copy(const ControlEvent& event);

// The memory that the event owns beyond its own object once decoded: an estimate from its
// structure (json/footprint.h says how it counts), by which a queue of events is bounded.
std::size_t owned_bytes(const ControlEvent& event);

}  // namespace wexo::protocol::control

WEXO_JSON_DECLARE(protocol::control::ControlEvent);
