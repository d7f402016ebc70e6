// What a server answers to each control request: success with a `ReplyOk` saying with what, or a
// `WireError` whose kind maps onto the client's error kinds and whose text becomes the whole
// message of the failed call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/box.h"
#include "base/error.h"
#include "base/flat_variant.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"
#include "model/machine.h"
#include "model/tab.h"
#include "protocol/control/pane_agent_state.h"
#include "protocol/pane/procs.h"
#include "protocol/control/route_status.h"
#include "records/cli_agent.h"
#include "records/host_records.h"
#include "records/session_state.h"
#include "settings/shell_inventory.h"

namespace wexo::protocol::control {

// A large payload held in an allocation of its own, so that every reply stays small whatever
// it carries. Never empty but when moved from: a default one holds T{}, and the JSON null is
// refused like any other non-record.
template <class T>
struct Owned : Boxed<T> {
  using Boxed<T>::Boxed;
  Owned() : Boxed<T>(std::in_place) {}
};

namespace reply {
struct Unit : json::UnitVariant {};
struct Pong : json::UnitVariant {};
struct FileMeta {
  records::Meta meta;
  bool operator==(const FileMeta&) const = default;
};
// Whom the attachment took the workspace over from; none when it was free.
struct Attached {
  std::optional<std::string> took_over_from;
  bool operator==(const Attached&) const = default;
};
}  // namespace reply

// Alternatives are named by index: std::get_if<ReplyOk::MachineTree>(&reply).
struct ReplyOk
    : FlatVariant<reply::Unit, reply::Pong, std::vector<records::Entry>, records::Meta, bool, std::string,
                   std::optional<std::string>, reply::FileMeta, std::vector<records::SearchHit>, records::ContentResults,
                   records::Output, std::uint64_t, settings::ShellInventory, std::vector<records::PastSession>,
                   reply::Attached, Owned<model::Machine>, Owned<model::Workspace>, Owned<model::Tab>,
                   Boxed<model::ReopenedTab>, std::vector<std::uint64_t>, std::vector<PaneAgentState>, PaneProcs,
                   std::vector<RouteInfo>, ServerStatus> {
  using FlatVariant::FlatVariant;
  ReplyOk() = default;
  // Copied, moved, destroyed and compared once, in control_reply.cc.
  WEXO_FLAT_VARIANT_MEMBERS_DECL(ReplyOk);
  bool operator==(const ReplyOk&) const;

  enum Index : std::size_t {
    Unit,
    Pong,
    Entries,
    Meta,
    Bool,
    Path,
    OptPath,
    FileMeta,
    Hits,
    ContentHits,
    Output,
    WatchId,
    Shells,
    AgentSessions,
    Attached,
    MachineTree,
    WorkspaceTree,
    TabTree,
    ReopenedTab,  // empty: no tab was reopened
    Panes,        // the panes that a removal took out of the layout
    AgentStates,
    PaneProcs,
    Routes,
    Status,
  };
};

enum class WireErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  FileTooLarge,
  GitUnavailable,
  TimedOut,
  ConnectionReset,
  Other,
};

// The client's error kind for a server error kind; a missing git is "not found".
ErrorKind client_error_kind(WireErrorKind kind);

struct WireError {
  WireErrorKind kind = WireErrorKind::Other;
  std::string msg;
  bool operator==(const WireError&) const = default;

  // The error a failed call returns: the mapped kind and the server's text, shown on one line of
  // ours ("wexo: …"): its line feeds, like its other control characters, are escaped.
  Error to_error() const;
};

// {"ok": ReplyOk} or {"err": WireError}.
struct ControlReply : std::variant<ReplyOk, WireError> {
  using variant::variant;
};

}  // namespace wexo::protocol::control

WEXO_JSON_DECLARE(protocol::control::ReplyOk);
WEXO_JSON_DECLARE(protocol::control::WireErrorKind);
WEXO_JSON_DECLARE(protocol::control::WireError);
WEXO_JSON_DECLARE(protocol::control::ControlReply);
