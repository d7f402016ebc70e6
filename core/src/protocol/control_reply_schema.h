// The record schemas of protocol/control_reply.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/control_reply.h"

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::control::PaneAgentState> = record<daemon::control::PaneAgentState>(
    "PaneAgentState", field<&daemon::control::PaneAgentState::pane_id>("pane_id"),
    field<&daemon::control::PaneAgentState::agent>("agent"),
    field<&daemon::control::PaneAgentState::state>("state"));

template <>
inline constexpr auto schema<daemon::control::reply::FileMeta> = record<daemon::control::reply::FileMeta>(
    "FileMeta", field<&daemon::control::reply::FileMeta::meta>("meta"));

template <>
inline constexpr auto schema<daemon::control::reply::Attached> = record<daemon::control::reply::Attached>(
    "Attached", field<&daemon::control::reply::Attached::took_over_from>("took_over_from"));

// Unit and newtype variants in the order of their alternatives.
template <>
inline constexpr auto schema<daemon::control::ReplyOk> = tagged<daemon::control::ReplyOk>(
    "ReplyOk", unit_variant("unit", "Unit"), unit_variant("pong", "Pong"), newtype_variant("entries", "Entries"),
    newtype_variant("meta", "Meta"), newtype_variant("bool", "Bool"), newtype_variant("path", "Path"),
    newtype_variant("opt_path", "OptPath"), struct_variant<daemon::control::reply::FileMeta>("file_meta"),
    newtype_variant("hits", "Hits"), newtype_variant("content_hits", "ContentHits"),
    newtype_variant("output", "Output"), newtype_variant("watch_id", "WatchId"), newtype_variant("shells", "Shells"),
    newtype_variant("agent_sessions", "AgentSessions"),
    struct_variant<daemon::control::reply::Attached>("attached"), newtype_variant("machine_tree", "MachineTree"),
    newtype_variant("workspace_tree", "WorkspaceTree"), newtype_variant("tab_tree", "TabTree"),
    newtype_variant("reopened_tab", "ReopenedTab"), newtype_variant("panes", "Panes"),
    newtype_variant("agent_states", "AgentStates"), newtype_variant("pane_procs", "PaneProcs"),
    newtype_variant("routes", "Routes"), newtype_variant("status", "Status"));

template <>
inline constexpr auto schema<daemon::control::WireErrorKind> = enumeration<daemon::control::WireErrorKind>(
    "WireErrorKind", choice(daemon::control::WireErrorKind::NotFound, "not_found", "NotFound"),
    choice(daemon::control::WireErrorKind::PermissionDenied, "permission_denied", "PermissionDenied"),
    choice(daemon::control::WireErrorKind::AlreadyExists, "already_exists", "AlreadyExists"),
    choice(daemon::control::WireErrorKind::InvalidInput, "invalid_input", "InvalidInput"),
    choice(daemon::control::WireErrorKind::NotADirectory, "not_a_directory", "NotADirectory"),
    choice(daemon::control::WireErrorKind::IsADirectory, "is_a_directory", "IsADirectory"),
    choice(daemon::control::WireErrorKind::DirectoryNotEmpty, "directory_not_empty", "DirectoryNotEmpty"),
    choice(daemon::control::WireErrorKind::FileTooLarge, "file_too_large", "FileTooLarge"),
    choice(daemon::control::WireErrorKind::GitUnavailable, "git_unavailable", "GitUnavailable"),
    choice(daemon::control::WireErrorKind::TimedOut, "timed_out", "TimedOut"),
    choice(daemon::control::WireErrorKind::ConnectionReset, "connection_reset", "ConnectionReset"),
    choice(daemon::control::WireErrorKind::Other, "other", "Other"));

template <>
inline constexpr auto schema<daemon::control::WireError> = record<daemon::control::WireError>(
    "WireError", field<&daemon::control::WireError::kind>("kind"), field<&daemon::control::WireError::msg>("msg"));

template <>
inline constexpr auto schema<daemon::control::ControlReply> = tagged<daemon::control::ControlReply>(
    "ControlReply", newtype_variant("ok", "Ok"), newtype_variant("err", "Err"));

}  // namespace wexo::json
