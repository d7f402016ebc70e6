// The record schemas of protocol/client_msg.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/client_msg.h"

namespace wexo::json {

// The form for a single pane, sent as kind 10. The workspace_op record of the same name has no
// pane_id, because the request around it names the workspace instead.
template <>
inline constexpr auto schema<daemon::ClientMsg::EnsureLoopback> = record<daemon::ClientMsg::EnsureLoopback>(
    "EnsureLoopback",
    field<&daemon::ClientMsg::EnsureLoopback::pane_id>("pane_id"),
    field<&daemon::ClientMsg::EnsureLoopback::remote_host>("remote_host"),
    field<&daemon::ClientMsg::EnsureLoopback::remote_port>("remote_port"));

// The payload of kind 52. It says which workspace is meant and how to reach it, and "op" holds one
// of the WorkspaceOp rows at the end of this file.
template <>
inline constexpr auto schema<daemon::ClientMsg::WorkspaceSsh> = record<daemon::ClientMsg::WorkspaceSsh>(
    "WorkspaceSsh",
    field<&daemon::ClientMsg::WorkspaceSsh::workspace>("workspace"),
    field<&daemon::ClientMsg::WorkspaceSsh::spec>("spec"),
    field<&daemon::ClientMsg::WorkspaceSsh::view_pane>("view_pane"),
    field<&daemon::ClientMsg::WorkspaceSsh::op>("op"));

template <>
inline constexpr auto schema<daemon::RestoreFrom> = record<daemon::RestoreFrom>(
    "RestoreFrom",
    field<&daemon::RestoreFrom::pane_id>("pane_id"),
    field<&daemon::RestoreFrom::banner>("banner"));

// Used for a spawn only when it goes out as kind 53. Kinds 1 and 9 send cwd, size and shell as
// array elements, so renaming a key here leaves those two forms unchanged. A field added here must
// also be tested in spawn() in client_msg.cc, or a spawn that sets it may still go out in one of
// the shorter forms.
template <>
inline constexpr auto schema<daemon::OwnedSpawn> = record<daemon::OwnedSpawn>(
    "OwnedSpawn",
    field<&daemon::OwnedSpawn::cwd>("cwd"),
    field<&daemon::OwnedSpawn::size>("size"),
    field<&daemon::OwnedSpawn::shell>("shell"),
    field<&daemon::OwnedSpawn::owner>("owner"),
    field<&daemon::OwnedSpawn::workspace>("workspace"),
    field<&daemon::OwnedSpawn::restore>("restore"),
    field<&daemon::OwnedSpawn::allow_remote_clipboard_write>("allow_remote_clipboard_write"));

// The only lease operation with data of its own, and so the only one with a record.
template <>
inline constexpr auto schema<daemon::lease_op::Take> = record<daemon::lease_op::Take>(
    "Take", field<&daemon::lease_op::Take::size>("size"), field<&daemon::lease_op::Take::by>("by"));

// The payload of kind 57. The first string of a unit row is its tag in the JSON, the second its
// type name; a struct row gives only the tag, since its record already has a name. Tags here join
// words with an underscore ("take_back"), those of WorkspaceOp with a hyphen.
template <>
inline constexpr auto schema<daemon::LeaseOp> = tagged<daemon::LeaseOp>(
    "LeaseOp",
    struct_variant<daemon::lease_op::Take>("take"),
    unit_variant("release", "Release"),
    unit_variant("watch", "Watch"),
    unit_variant("take_back", "TakeBack"));

// Remote host and port only; the workspace stands in the enclosing WorkspaceSsh.
template <>
inline constexpr auto schema<daemon::workspace_op::EnsureLoopback> = record<daemon::workspace_op::EnsureLoopback>(
    "EnsureLoopback",
    field<&daemon::workspace_op::EnsureLoopback::remote_host>("remote_host"),
    field<&daemon::workspace_op::EnsureLoopback::remote_port>("remote_port"));

// Carries the same rule as kind 20, which sends it as the second element of an array after the
// pane id.
template <>
inline constexpr auto schema<daemon::workspace_op::AddForward> = record<daemon::workspace_op::AddForward>(
    "AddForward", field<&daemon::workspace_op::AddForward::rule>("rule"));

template <>
inline constexpr auto schema<daemon::workspace_op::RemoveForward> = record<daemon::workspace_op::RemoveForward>(
    "RemoveForward", field<&daemon::workspace_op::RemoveForward::forward_id>("forward_id"));

// The counterpart of kind 23 without its pane id: the array [pane_id, forward_id, enabled] becomes
// a record with two keys.
template <>
inline constexpr auto schema<daemon::workspace_op::SetForwardEnabled> =
    record<daemon::workspace_op::SetForwardEnabled>(
        "SetForwardEnabled",
        field<&daemon::workspace_op::SetForwardEnabled::forward_id>("forward_id"),
        field<&daemon::workspace_op::SetForwardEnabled::enabled>("enabled"));

template <>
inline constexpr auto schema<daemon::workspace_op::SftpList> = record<daemon::workspace_op::SftpList>(
    "SftpList", field<&daemon::workspace_op::SftpList::path>("path"));

// Inside a workspace request this gives an "op" within an "op": the outer one selects sftp-op, the
// inner one holds the file operation itself.
template <>
inline constexpr auto schema<daemon::workspace_op::SftpOp> = record<daemon::workspace_op::SftpOp>(
    "SftpOp", field<&daemon::workspace_op::SftpOp::op>("op"));

// The local path in the spec is checked for valid UTF-8 by paths_ok in client_msg.cc before this
// record is written. Kind 32 sends the spec bare, here it stands under the key "spec".
template <>
inline constexpr auto schema<daemon::workspace_op::SftpTransferStart> =
    record<daemon::workspace_op::SftpTransferStart>(
        "SftpTransferStart", field<&daemon::workspace_op::SftpTransferStart::spec>("spec"));

// The struct rows name their C++ type and the unit rows don't, so check any reordering against the
// alternatives in client_msg.h. The three unit operations need nothing beyond the workspace that
// the enclosing request names.
template <>
inline constexpr auto schema<daemon::WorkspaceOp> = tagged<daemon::WorkspaceOp>(
    "WorkspaceOp",
    struct_variant<daemon::workspace_op::EnsureLoopback>("ensure-loopback"),
    struct_variant<daemon::workspace_op::AddForward>("add-forward"),
    struct_variant<daemon::workspace_op::RemoveForward>("remove-forward"),
    struct_variant<daemon::workspace_op::SetForwardEnabled>("set-forward-enabled"),
    unit_variant("list-forwards", "ListForwards"),
    unit_variant("teardown-forwards", "TeardownForwards"),
    struct_variant<daemon::workspace_op::SftpList>("sftp-list"),
    struct_variant<daemon::workspace_op::SftpOp>("sftp-op"),
    struct_variant<daemon::workspace_op::SftpTransferStart>("sftp-transfer-start"),
    unit_variant("sftp-transfer-list", "SftpTransferList"));

}  // namespace wexo::json
