// The record schemas of protocol/control_reply.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/control_reply.h"

namespace wexo::json {

// The string is the JSON key and the member pointer is the C++ side, so a member can be renamed
// freely while changing a string changes the protocol. No field here is marked defaulted(), unlike
// features and instance in ControlHelloOk.
template <>
inline constexpr auto schema<protocol::control::PaneAgentState> = record<protocol::control::PaneAgentState>(
    "PaneAgentState", field<&protocol::control::PaneAgentState::pane_id>("pane_id"),
    field<&protocol::control::PaneAgentState::agent>("agent"),
    field<&protocol::control::PaneAgentState::state>("state"));

// Has to stand above the ReplyOk schema, whose struct_variant entry names this record. That entry
// supplies only the tag "file_meta"; the name "FileMeta" comes from here.
template <>
inline constexpr auto schema<protocol::control::reply::FileMeta> = record<protocol::control::reply::FileMeta>(
    "FileMeta", field<&protocol::control::reply::FileMeta::meta>("meta"));

// Split in the same way as FileMeta: the tag "attached" is set in the ReplyOk table and the
// printed name here, so changing one leaves the other as it was.
template <>
inline constexpr auto schema<protocol::control::reply::Attached> = record<protocol::control::reply::Attached>(
    "Attached", field<&protocol::control::reply::Attached::took_over_from>("took_over_from"));

// Unit and newtype variants in the order of their alternatives.
template <>
inline constexpr auto schema<protocol::control::ReplyOk> = tagged<protocol::control::ReplyOk>(
    "ReplyOk", unit_variant("unit", "Unit"), unit_variant("pong", "Pong"), newtype_variant("entries", "Entries"),
    newtype_variant("meta", "Meta"), newtype_variant("bool", "Bool"), newtype_variant("path", "Path"),
    newtype_variant("opt_path", "OptPath"), struct_variant<protocol::control::reply::FileMeta>("file_meta"),
    newtype_variant("hits", "Hits"), newtype_variant("content_hits", "ContentHits"),
    newtype_variant("output", "Output"), newtype_variant("watch_id", "WatchId"), newtype_variant("shells", "Shells"),
    newtype_variant("agent_sessions", "AgentSessions"),
    struct_variant<protocol::control::reply::Attached>("attached"), newtype_variant("machine_tree", "MachineTree"),
    newtype_variant("workspace_tree", "WorkspaceTree"), newtype_variant("tab_tree", "TabTree"),
    newtype_variant("reopened_tab", "ReopenedTab"), newtype_variant("panes", "Panes"),
    newtype_variant("agent_states", "AgentStates"), newtype_variant("pane_procs", "PaneProcs"),
    newtype_variant("routes", "Routes"), newtype_variant("status", "Status"));

// Each choice names its enumerator, so the pairing with the strings does not rest on position. The
// table in client_error_kind does rest on it: a new enumerator needs a choice here and a slot at
// its own value there, where the array size of 12 must grow too.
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

// The key is the short "msg", and peers depend on that spelling.
template <>
inline constexpr auto schema<protocol::control::WireError> = record<protocol::control::WireError>(
    "WireError", field<&protocol::control::WireError::kind>("kind"), field<&protocol::control::WireError::msg>("msg"));

// Neither entry names a C++ type, so position alone ties it to an alternative of the variant: "ok"
// belongs to the first and "err" to the second. Swapping the lines would put each tag on the
// other's payload.
template <>
inline constexpr auto schema<protocol::control::ControlReply> = tagged<protocol::control::ControlReply>(
    "ControlReply", newtype_variant("ok", "Ok"), newtype_variant("err", "Err"));

}  // namespace wexo::json
