// The codecs of the records that client messages carry, apart from the kind table of the
// messages themselves (client_msg.cc): each is heavy enough for a file of its own.
#include "json/path_codec.h"
#include "json/record.h"
#include "protocol/pane/client_msg.h"

namespace wexo::json {

// Each schema pairs a member pointer with the literal key it travels under, so the two can change
// apart: renaming the C++ member pane_id leaves the key "pane_id" as it was, while editing the
// string changes what the other end of the connection must send and expect.
template <>
inline constexpr auto schema<protocol::ClientMsg::EnsureLoopback> = record<protocol::ClientMsg::EnsureLoopback>(
    "EnsureLoopback",
    field<&protocol::ClientMsg::EnsureLoopback::pane_id>("pane_id"),
    field<&protocol::ClientMsg::EnsureLoopback::remote_host>("remote_host"),
    field<&protocol::ClientMsg::EnsureLoopback::remote_port>("remote_port"));

// The workspace is named here, beside the operation, because none of the workspace_op records
// below has a field for one; an operation taken out of this record no longer tells which workspace
// it is for.
template <>
inline constexpr auto schema<protocol::ClientMsg::WorkspaceSsh> = record<protocol::ClientMsg::WorkspaceSsh>(
    "WorkspaceSsh",
    field<&protocol::ClientMsg::WorkspaceSsh::workspace>("workspace"),
    field<&protocol::ClientMsg::WorkspaceSsh::spec>("spec"),
    field<&protocol::ClientMsg::WorkspaceSsh::view_pane>("view_pane"),
    field<&protocol::ClientMsg::WorkspaceSsh::op>("op"));

template <>
inline constexpr auto schema<protocol::RestoreFrom> = record<protocol::RestoreFrom>(
    "RestoreFrom",
    field<&protocol::RestoreFrom::pane_id>("pane_id"),
    field<&protocol::RestoreFrom::banner>("banner"));

// A member added to OwnedSpawn travels only once it has a field in this list.
template <>
inline constexpr auto schema<protocol::OwnedSpawn> = record<protocol::OwnedSpawn>(
    "OwnedSpawn",
    field<&protocol::OwnedSpawn::cwd>("cwd"),
    field<&protocol::OwnedSpawn::size>("size"),
    field<&protocol::OwnedSpawn::shell>("shell"),
    field<&protocol::OwnedSpawn::owner>("owner"),
    field<&protocol::OwnedSpawn::workspace>("workspace"),
    field<&protocol::OwnedSpawn::restore>("restore"),
    field<&protocol::OwnedSpawn::allow_remote_clipboard_write>("allow_remote_clipboard_write"));

// Take is the only lease operation with a schema of its own, since it alone has fields to carry.
// It stands ahead of LeaseOp because a specialisation must be declared before anything that would
// instantiate it.
template <>
inline constexpr auto schema<protocol::lease_op::Take> = record<protocol::lease_op::Take>(
    "Take", field<&protocol::lease_op::Take::size>("size"), field<&protocol::lease_op::Take::by>("by"));

// The string given first is the tag that picks the alternative. A struct variant needs no more, as
// its name and fields stand in its own schema; a unit variant has no schema here, so its row gives
// the name too: "take_back" is the tag and "TakeBack" the name. These tags join their words with
// underscores, unlike those of WorkspaceOp.
template <>
inline constexpr auto schema<protocol::LeaseOp> = tagged<protocol::LeaseOp>(
    "LeaseOp",
    struct_variant<protocol::lease_op::Take>("take"),
    unit_variant<protocol::lease_op::Release>("release", "Release"),
    unit_variant<protocol::lease_op::Watch>("watch", "Watch"),
    unit_variant<protocol::lease_op::TakeBack>("take_back", "TakeBack"));

// This is a different type from ClientMsg::EnsureLoopback, though both schemas bear the name
// "EnsureLoopback": this one has no pane_id, so a payload made for one does not have the field set
// of the other.
template <>
inline constexpr auto schema<protocol::workspace_op::EnsureLoopback> = record<protocol::workspace_op::EnsureLoopback>(
    "EnsureLoopback",
    field<&protocol::workspace_op::EnsureLoopback::remote_host>("remote_host"),
    field<&protocol::workspace_op::EnsureLoopback::remote_port>("remote_port"));

template <>
inline constexpr auto schema<protocol::workspace_op::AddForward> = record<protocol::workspace_op::AddForward>(
    "AddForward", field<&protocol::workspace_op::AddForward::rule>("rule"));

template <>
inline constexpr auto schema<protocol::workspace_op::RemoveForward> = record<protocol::workspace_op::RemoveForward>(
    "RemoveForward", field<&protocol::workspace_op::RemoveForward::forward_id>("forward_id"));

template <>
inline constexpr auto schema<protocol::workspace_op::SetForwardEnabled> =
    record<protocol::workspace_op::SetForwardEnabled>(
        "SetForwardEnabled",
        field<&protocol::workspace_op::SetForwardEnabled::forward_id>("forward_id"),
        field<&protocol::workspace_op::SetForwardEnabled::enabled>("enabled"));

template <>
inline constexpr auto schema<protocol::workspace_op::SftpList> = record<protocol::workspace_op::SftpList>(
    "SftpList", field<&protocol::workspace_op::SftpList::path>("path"));

// The SFTP operation sits whole under the key "op" instead of having its fields spread into this
// record, just as AddForward keeps its rule under "rule" and SftpTransferStart its spec under
// "spec".
template <>
inline constexpr auto schema<protocol::workspace_op::SftpOp> = record<protocol::workspace_op::SftpOp>(
    "SftpOp", field<&protocol::workspace_op::SftpOp::op>("op"));

template <>
inline constexpr auto schema<protocol::workspace_op::SftpTransferStart> =
    record<protocol::workspace_op::SftpTransferStart>(
        "SftpTransferStart", field<&protocol::workspace_op::SftpTransferStart::spec>("spec"));

// The tags here are joined with hyphens, so a new one follows "sftp-list" and not the "take_back"
// of LeaseOp. An operation that gains its first field has to move from unit_variant to
// struct_variant and get a record schema above this one, as well as a WEXO_JSON_DEFINE line below.
template <>
inline constexpr auto schema<protocol::WorkspaceOp> = tagged<protocol::WorkspaceOp>(
    "WorkspaceOp",
    struct_variant<protocol::workspace_op::EnsureLoopback>("ensure-loopback"),
    struct_variant<protocol::workspace_op::AddForward>("add-forward"),
    struct_variant<protocol::workspace_op::RemoveForward>("remove-forward"),
    struct_variant<protocol::workspace_op::SetForwardEnabled>("set-forward-enabled"),
    unit_variant<protocol::workspace_op::ListForwards>("list-forwards", "ListForwards"),
    unit_variant<protocol::workspace_op::TeardownForwards>("teardown-forwards", "TeardownForwards"),
    struct_variant<protocol::workspace_op::SftpList>("sftp-list"),
    struct_variant<protocol::workspace_op::SftpOp>("sftp-op"),
    struct_variant<protocol::workspace_op::SftpTransferStart>("sftp-transfer-start"),
    unit_variant<protocol::workspace_op::SftpTransferList>("sftp-transfer-list", "SftpTransferList"));

}  // namespace wexo::json

// The schemas are specialised in this .cc file, where no other file can see them, so the
// definitions built from them have to be made here, after the last schema. There is one line for
// each schema above; the unit alternatives, such as Release and ListForwards, have neither.
WEXO_JSON_DEFINE(protocol::ClientMsg::EnsureLoopback);
WEXO_JSON_DEFINE(protocol::ClientMsg::WorkspaceSsh);
WEXO_JSON_DEFINE(protocol::RestoreFrom);
WEXO_JSON_DEFINE(protocol::OwnedSpawn);
WEXO_JSON_DEFINE(protocol::lease_op::Take);
WEXO_JSON_DEFINE(protocol::LeaseOp);
WEXO_JSON_DEFINE(protocol::workspace_op::EnsureLoopback);
WEXO_JSON_DEFINE(protocol::workspace_op::AddForward);
WEXO_JSON_DEFINE(protocol::workspace_op::RemoveForward);
WEXO_JSON_DEFINE(protocol::workspace_op::SetForwardEnabled);
WEXO_JSON_DEFINE(protocol::workspace_op::SftpList);
WEXO_JSON_DEFINE(protocol::workspace_op::SftpOp);
WEXO_JSON_DEFINE(protocol::workspace_op::SftpTransferStart);
WEXO_JSON_DEFINE(protocol::WorkspaceOp);
