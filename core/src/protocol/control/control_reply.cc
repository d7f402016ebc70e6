// The control replies' codec (their records' schemas and the alternatives' wire names), the
// copying, moving, destruction and comparison of a successful reply, and the client's error kinds
// for the server's.
#include "protocol/control/control_reply.h"

#include <array>

#include "base/debug.h"

#include "json/record.h"
#include "json/schema.h"

namespace wexo::json {

// This record and the next stand above the table of replies that names them: a specialization must
// be declared before the first use that would otherwise instantiate the template.
template <>
inline constexpr auto schema<protocol::control::reply::FileMeta> = record<protocol::control::reply::FileMeta>(
    "FileMeta", field<&protocol::control::reply::FileMeta::meta>("meta"));

template <>
inline constexpr auto schema<protocol::control::reply::Attached> = record<protocol::control::reply::Attached>(
    "Attached", field<&protocol::control::reply::Attached::took_over_from>("took_over_from"));

// One row per successful reply, each bound to its alternative by type.
template <>
inline constexpr auto schema<protocol::control::ReplyOk> = [] {
  namespace c = protocol::control;
  // The first name is the key on the wire, so changing it breaks peers; the second serves debug
  // text. The struct variants pass no second name, since their records' schemas above already
  // carry one. Binding by type needs each alternative to be a distinct type: a plain string is a
  // path, an optional one an opt_path. The `Index` enumerators in the header follow the order of
  // the variant's type list, not the order of these rows.
  return tagged<c::ReplyOk>(
      "ReplyOk",
      unit_variant<c::reply::Unit>("unit", "Unit"),
      unit_variant<c::reply::Pong>("pong", "Pong"),
      newtype_variant<std::vector<records::Entry>>("entries", "Entries"),
      newtype_variant<records::Meta>("meta", "Meta"),
      newtype_variant<bool>("bool", "Bool"),
      newtype_variant<std::string>("path", "Path"),
      newtype_variant<std::optional<std::string>>("opt_path", "OptPath"),
      struct_variant<c::reply::FileMeta>("file_meta"),
      newtype_variant<std::vector<records::SearchHit>>("hits", "Hits"),
      newtype_variant<records::ContentResults>("content_hits", "ContentHits"),
      newtype_variant<records::Output>("output", "Output"),
      newtype_variant<std::uint64_t>("watch_id", "WatchId"),
      newtype_variant<settings::ShellInventory>("shells", "Shells"),
      newtype_variant<std::vector<records::PastSession>>("agent_sessions", "AgentSessions"),
      struct_variant<c::reply::Attached>("attached"),
      newtype_variant<c::Owned<model::Machine>>("machine_tree", "MachineTree"),
      newtype_variant<c::Owned<model::Workspace>>("workspace_tree", "WorkspaceTree"),
      newtype_variant<c::Owned<model::Tab>>("tab_tree", "TabTree"),
      newtype_variant<Boxed<model::ReopenedTab>>("reopened_tab", "ReopenedTab"),
      newtype_variant<std::vector<std::uint64_t>>("panes", "Panes"),
      newtype_variant<std::vector<c::PaneAgentState>>("agent_states", "AgentStates"),
      newtype_variant<protocol::PaneProcs>("pane_procs", "PaneProcs"),
      newtype_variant<std::vector<c::RouteInfo>>("routes", "Routes"),
      newtype_variant<c::ServerStatus>("status", "Status"));
}();

// A missing git keeps a name of its own on the wire, although the client later folds it into "not
// found".
template <>
inline constexpr auto schema<protocol::control::WireErrorKind> = enumeration<protocol::control::WireErrorKind>(
    "WireErrorKind", choice(protocol::control::WireErrorKind::NotFound, "not_found", "NotFound"),
    choice(protocol::control::WireErrorKind::PermissionDenied, "permission_denied", "PermissionDenied"),
    choice(protocol::control::WireErrorKind::AlreadyExists, "already_exists", "AlreadyExists"),
    choice(protocol::control::WireErrorKind::InvalidInput, "invalid_input", "InvalidInput"),
    choice(protocol::control::WireErrorKind::NotADirectory, "not_a_directory", "NotADirectory"),
    choice(protocol::control::WireErrorKind::IsADirectory, "is_a_directory", "IsADirectory"),
    choice(protocol::control::WireErrorKind::DirectoryNotEmpty, "directory_not_empty", "DirectoryNotEmpty"),
    choice(protocol::control::WireErrorKind::FileTooLarge, "file_too_large", "FileTooLarge"),
    choice(protocol::control::WireErrorKind::GitUnavailable, "git_unavailable", "GitUnavailable"),
    choice(protocol::control::WireErrorKind::TimedOut, "timed_out", "TimedOut"),
    choice(protocol::control::WireErrorKind::ConnectionReset, "connection_reset", "ConnectionReset"),
    choice(protocol::control::WireErrorKind::Other, "other", "Other"));

template <>
inline constexpr auto schema<protocol::control::WireError> = record<protocol::control::WireError>(
    "WireError", field<&protocol::control::WireError::kind>("kind"), field<&protocol::control::WireError::msg>("msg"));

// The outer tag tells success from failure, and the payload under it is read by the schemas above.
// A failed call thus arrives as {"err": {"kind": "timed_out", "msg": "..."}}.
template <>
inline constexpr auto schema<protocol::control::ControlReply> = tagged<protocol::control::ControlReply>(
    "ControlReply", newtype_variant<protocol::control::ReplyOk>("ok", "Ok"),
    newtype_variant<protocol::control::WireError>("err", "Err"));

// A payload held in an allocation of its own: charged for its block, read and written as T. It
// is read in its place through T's member operations, which T's own file compiles, rather than
// read and then moved into a new allocation: a tree's moves and destruction are long code.
template <class T>
struct Codec<protocol::control::Owned<T>> {
  // A default `Owned` already holds a T{}, so `read_into` finds a block to fill and does not
  // allocate a second one.
  static Decoded<protocol::control::Owned<T>> read(Reader& r) {
    protocol::control::Owned<T> out;
    WEXO_TRY_VOID(read_into(r, out));
    return out;
  }
  static Decoded<void> read_into(Reader& r, protocol::control::Owned<T>& out) {
    // Charges the block that holds T before any of its content is read, so that a payload in its
    // own allocation still counts towards the reader's limit on decoded size.
    WEXO_TRY_VOID(r.charge(detail::block(sizeof(T))));
    // Only a moved-from `out` is empty; it gets a fresh T{} here, because the member operations
    // below write through the pointer and need an object behind it.
    if (!out) out = protocol::control::Owned<T>();
    return detail::MemberOps<T>::read(r, out.get());
  }
  // The JSON is already parsed and there is no reader to charge, so this only fills the default T
  // in place.
  static Decoded<protocol::control::Owned<T>> from_value(const Value& v) {
    protocol::control::Owned<T> out;
    WEXO_TRY_VOID(detail::MemberOps<T>::from_value(v, out.get()));
    return out;
  }
  static void write(Writer& w, const protocol::control::Owned<T>& v) {
    // A moved-from payload is written as null instead of being dereferenced. Reading refuses null,
    // so such a reply does not survive a round trip: write a reply before moving from it.
    if (v) {
      detail::MemberOps<T>::write(w, v.get());
    } else {
      w.null();
    }
  }
};

}  // namespace wexo::json

namespace wexo {

// Shown as the value it holds.
template <Debuggable T>
struct Debug<protocol::control::Owned<T>> {
  static void fmt(DebugFormatter& f, const protocol::control::Owned<T>& v) {
    if (v) {
      f.value(*v);
    } else {
      f.write("None");
    }
  }
};

}  // namespace wexo

namespace wexo::protocol::control {

ErrorKind client_error_kind(WireErrorKind kind) {
  // Indexed by the enumerator's number, so the entries must keep the order of `WireErrorKind`.
  // GitUnavailable is number 8, and entry 8 is the second NotFound. A kind added to the
  // enumeration needs an entry at the same position here, a larger array size and a row in the
  // schema above.
  static constexpr std::array<ErrorKind, 12> kMapping = {
      ErrorKind::NotFound,          ErrorKind::PermissionDenied, ErrorKind::AlreadyExists, ErrorKind::InvalidInput,
      ErrorKind::NotADirectory,     ErrorKind::IsADirectory,     ErrorKind::DirectoryNotEmpty,
      ErrorKind::FileTooLarge,      ErrorKind::NotFound,  // git_unavailable
      ErrorKind::TimedOut,          ErrorKind::ConnectionReset,  ErrorKind::Other,
  };
  // The index is not checked: `kind` must be one of the named enumerators.
  return kMapping[static_cast<std::size_t>(kind)];
}

// After the mapping, a missing git and a missing file have the same kind; only the server's text
// still tells them apart.
Error WireError::to_error() const { return Error(client_error_kind(kind), quote_line(msg)); }

WEXO_FLAT_VARIANT_MEMBERS(ReplyOk, ReplyOk);
WEXO_FLAT_VARIANT_EQUALITY(ReplyOk);

}  // namespace wexo::protocol::control

// The definitions stand below the schemas and the `Owned` codec, because the codecs they
// instantiate are built from those specializations.
WEXO_JSON_DEFINE(protocol::control::ReplyOk);
WEXO_JSON_DEFINE(protocol::control::WireErrorKind);
WEXO_JSON_DEFINE(protocol::control::WireError);
WEXO_JSON_DEFINE(protocol::control::ControlReply);
