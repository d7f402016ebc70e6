// The client's pane-protocol requests: the codecs of the records they carry, the table of their
// kinds (kind, alternative, name, payload form; one row each), their encoding and decoding, and
// the copying, moving and destruction of a request.
#include "protocol/pane/client_msg.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "json/path_codec.h"
#include "json/record.h"
#include "protocol/pane/kind_table_internal.h"

namespace wexo::json {

// Field names are part of the wire format, since kind 10 is declared with kinds::record and not as
// a positional tuple. Renaming a member in the struct is harmless, but changing one of these
// strings breaks peers that know the old one.
template <>
inline constexpr auto schema<protocol::ClientMsg::EnsureLoopback> = record<protocol::ClientMsg::EnsureLoopback>(
    "EnsureLoopback",
    field<&protocol::ClientMsg::EnsureLoopback::pane_id>("pane_id"),
    field<&protocol::ClientMsg::EnsureLoopback::remote_host>("remote_host"),
    field<&protocol::ClientMsg::EnsureLoopback::remote_port>("remote_port"));

// The record of kind 52. Its op is itself a tagged value, described by the WorkspaceOp schema
// further down, so one frame kind carries all the workspace operations, and a new operation needs
// no new kind number.
template <>
inline constexpr auto schema<protocol::ClientMsg::WorkspaceSsh> = record<protocol::ClientMsg::WorkspaceSsh>(
    "WorkspaceSsh",
    field<&protocol::ClientMsg::WorkspaceSsh::workspace>("workspace"),
    field<&protocol::ClientMsg::WorkspaceSsh::spec>("spec"),
    field<&protocol::ClientMsg::WorkspaceSsh::view_pane>("view_pane"),
    field<&protocol::ClientMsg::WorkspaceSsh::op>("op"));

// Nested inside OwnedSpawn as its restore field, so it travels only when a spawn goes out as the
// whole record of kind 53.
template <>
inline constexpr auto schema<protocol::RestoreFrom> = record<protocol::RestoreFrom>(
    "RestoreFrom",
    field<&protocol::RestoreFrom::pane_id>("pane_id"),
    field<&protocol::RestoreFrom::banner>("banner"));

// The whole record, as kind 53 carries it. Kinds 1 and 9 hold only cwd, size and shell, so a field
// added here must also be tested in without_options; otherwise a spawn that sets it could leave in
// an older kind and silently lose it.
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

// The one lease operation with fields of its own; the other three are unit variants and need no
// record schema.
template <>
inline constexpr auto schema<protocol::lease_op::Take> = record<protocol::lease_op::Take>(
    "Take", field<&protocol::lease_op::Take::size>("size"), field<&protocol::lease_op::Take::by>("by"));

// The lower-case strings are the tags that tell the operations apart on the wire. They are spelled
// with an underscore here (take_back), unlike the hyphens of the WorkspaceOp tags, so neither
// style can be assumed when adding one.
template <>
inline constexpr auto schema<protocol::LeaseOp> = tagged<protocol::LeaseOp>(
    "LeaseOp",
    struct_variant<protocol::lease_op::Take>("take"),
    unit_variant<protocol::lease_op::Release>("release", "Release"),
    unit_variant<protocol::lease_op::Watch>("watch", "Watch"),
    unit_variant<protocol::lease_op::TakeBack>("take_back", "TakeBack"));

// Unlike the request of the same name in ClientMsg, this has no pane_id: the workspace is named
// once, in the WorkspaceSsh record around the operation. The same holds for the other workspace
// operations below.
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

template <>
inline constexpr auto schema<protocol::workspace_op::SftpOp> = record<protocol::workspace_op::SftpOp>(
    "SftpOp", field<&protocol::workspace_op::SftpOp::op>("op"));

// The spec holds a local path, which paths_ok checks through the enclosing WorkspaceSsh before the
// record is encoded.
template <>
inline constexpr auto schema<protocol::workspace_op::SftpTransferStart> =
    record<protocol::workspace_op::SftpTransferStart>(
        "SftpTransferStart", field<&protocol::workspace_op::SftpTransferStart::spec>("spec"));

// Operations with fields use the record schemas above, while the three without fields give their
// name here. The entries stand in the order of the alternatives of WorkspaceOp; keep both lists in
// step when adding one.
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


namespace wexo::protocol::client_msg_kinds {

using M = ClientMsg;
using kinds::value;

// A spawn goes out in the oldest kind that can carry it: [cwd, size] when it has neither options
// nor a shell, [cwd, size, shell] when it has no options, else the whole record.
inline bool without_options(const M::Spawn& m) {
  // Tests presence, not content: an owner set to an empty string still counts as an option and
  // sends the spawn as kind 53. The cwd, size and shell are left out because kind 9 can carry
  // them.
  const OwnedSpawn& s = m.spawn;
  return !s.owner && !s.workspace && !s.restore && !s.allow_remote_clipboard_write;
}
// A spawn with only cwd and size passes both this test and without_options, which is why the row
// of kind 1 stands before that of kind 9. Adding a shell fails this one and leaves kind 9; adding
// a workspace fails both and leaves kind 53.
inline bool without_options_or_shell(const M::Spawn& m) { return without_options(m) && !m.spawn.shell; }
// The older kinds' parts are read and written where they lie in the spawn record.
inline const std::optional<std::filesystem::path>& spawn_cwd(const M::Spawn& m) { return m.spawn.cwd; }
inline const records::WinSize& spawn_size(const M::Spawn& m) { return m.spawn.size; }
inline const std::optional<records::ShellSpec>& spawn_shell(const M::Spawn& m) { return m.spawn.shell; }

// The client's kinds, in the order of the alternatives.
inline constexpr auto kClientKinds = kinds::table<ClientMsg>(
    "ClientMsg",
    kinds::tuple(1, "Spawn", value<&spawn_cwd>(), value<&spawn_size>())
        .when<without_options_or_shell>(),
    kinds::tuple(9, "Spawn", value<&spawn_cwd>(), value<&spawn_size>(),
                 value<&spawn_shell>())
        .when<without_options>(),
    kinds::json(53, "Spawn", value<&M::Spawn::spawn>()),
    kinds::tuple(2, "Attach", value<&M::Attach::pane_id>(), value<&M::Attach::size>(), value<&M::Attach::flag>()),
    kinds::raw(3, "Input", value<&M::Input::bytes>()),
    kinds::json(4, "Resize", value<&M::Resize::size>()),
    kinds::empty<M::Detach>(5, "Detach"),
    kinds::decimal(6, "Kill", value<&M::Kill::pane_id>()),
    kinds::empty<M::List>(7, "List"),
    kinds::empty<M::Shutdown>(8, "Shutdown"),
    kinds::record<M::EnsureLoopback>(10, "EnsureLoopback"),
    kinds::tuple(14, "SpawnNativeSsh", value<&M::SpawnNativeSsh::cwd>(), value<&M::SpawnNativeSsh::size>(),
                 value<&M::SpawnNativeSsh::spec>()),
    kinds::tuple(15, "AuthReply", value<&M::AuthReply::request_id>(), value<&M::AuthReply::response>()),
    kinds::empty<M::ListKnownHosts>(16, "ListKnownHosts"),
    kinds::json(17, "ForgetKnownHost", value<&M::ForgetKnownHost::id>()),
    kinds::json(18, "SshTest", value<&M::SshTest::spec>()),
    kinds::tuple(20, "AddForward", value<&M::AddForward::pane_id>(), value<&M::AddForward::rule>()),
    kinds::tuple(21, "RemoveForward", value<&M::RemoveForward::pane_id>(), value<&M::RemoveForward::forward_id>()),
    kinds::decimal(22, "ListForwards", value<&M::ListForwards::pane_id>()),
    kinds::tuple(23, "SetForwardEnabled", value<&M::SetForwardEnabled::pane_id>(),
                 value<&M::SetForwardEnabled::forward_id>(), value<&M::SetForwardEnabled::enabled>()),
    kinds::tuple(30, "SftpList", value<&M::SftpList::pane_id>(), value<&M::SftpList::path>()),
    kinds::tuple(31, "SftpOp", value<&M::SftpOp::pane_id>(), value<&M::SftpOp::op>()),
    kinds::json(32, "SftpTransferStart", value<&M::SftpTransferStart::spec>()),
    kinds::decimal(33, "Kind33", value<&M::Kind33::value>()),
    kinds::decimal(34, "Kind34", value<&M::Kind34::value>()),
    kinds::empty<M::Version>(40, "Version"),
    kinds::decimal(50, "QueryProcs", value<&M::QueryProcs::pane_id>()),
    kinds::record<M::WorkspaceSsh>(52, "WorkspaceSsh"),
    kinds::tuple(54, "Observe", value<&M::Observe::pane_id>(), value<&M::Observe::size>()),
    // Input sent to another pane travels as a list of numbers 0 to 255.
    kinds::tuple(55, "SendInput", value<&M::SendInput::pane_id>(), kinds::byte_list<&M::SendInput::bytes>()),
    kinds::json(56, "Handoff", value<&M::Handoff::path>()),
    kinds::json(57, "Lease", value<&M::Lease::op>()),
    kinds::tuple(58, "Kind58", value<&M::Kind58::a>(), value<&M::Kind58::b>(), value<&M::Kind58::c>()));

}  // namespace wexo::protocol::client_msg_kinds

namespace wexo::protocol {

// Supplies the members that WEXO_FLAT_VARIANT_MEMBERS_DECL declares in the header. It stands
// outside the unnamed namespace because members of ClientMsg::Variant must be defined in a
// namespace that encloses the class.
WEXO_FLAT_VARIANT_MEMBERS(ClientMsg::Variant, Variant);

namespace {

using client_msg_kinds::kClientKinds;
using M = ClientMsg;

// Shared by every refused path, so the message does not say which field was at fault.
Error bad_path() { return Error(ErrorKind::InvalidData, "path contains invalid UTF-8 characters"); }

// Looks at the path's native bytes without converting them. A POSIX file name may be any bytes
// except a slash and NUL, whereas JSON text has to be Unicode.
bool utf8(const std::filesystem::path& p) { return unicode::is_valid_utf8(p.native()); }
// An absent path passes, as there is nothing to check; a present one goes to the overload above.
bool utf8(const std::optional<std::filesystem::path>& p) { return !p || utf8(*p); }

// Paths are checked before anything is built, so that a refused request writes nothing.
bool paths_ok(const M::Variant& v) {
  // One test serves all three spawn kinds, since each takes its cwd from this same field.
  if (auto* m = get_if<M::Spawn>(&v)) return utf8(m->spawn.cwd);
  if (auto* m = get_if<M::SpawnNativeSsh>(&v)) return utf8(m->cwd);
  if (auto* m = get_if<M::Handoff>(&v)) return utf8(m->path);
  if (auto* m = get_if<M::SftpTransferStart>(&v)) return utf8(m->spec.local);
  // Here the path lies one level deeper: get_if gives null for every operation but a transfer
  // start, and those pass.
  if (auto* m = get_if<M::WorkspaceSsh>(&v)) {
    auto* t = get_if<workspace_op::SftpTransferStart>(&m->op);
    return !t || utf8(t->spec.local);
  }
  // Reached by requests that match none of the tests above. A new request that carries a
  // filesystem path needs its own test there, or it would go on to the encoder unchecked.
  return true;
}

}  // namespace

// Checks the paths first, then lets the kind table choose the row and build the payload. For
// example, a Spawn with a cwd and a size but no shell or options becomes kind 1 with a two-element
// array, while an Input becomes kind 3 with its bytes as they are.
Result<Frame> ClientMsg::to_frame() const {
  if (!paths_ok(msg)) return fail(bad_path());
  return kinds::encode<kClientKinds>(*this);
}

// The frame is built whole before the descriptor is touched, so a failed encoding returns early
// and leaves the stream able to carry another request.
Result<void> ClientMsg::encode(int fd) const {
  Frame f = WEXO_TRY(to_frame());
  return write_frame(fd, f.kind, f.payload);
}

// The deadline is a point in time, so the time spent building the frame counts against it,
// although only the write can fail with TimedOut.
Result<void> ClientMsg::encode_until(int fd, std::chrono::steady_clock::time_point deadline) const {
  Frame f = WEXO_TRY(to_frame());
  return write_frame_until(fd, f.kind, f.payload, deadline);
}

// Here the limit is a duration that starts afresh whenever the peer takes bytes, so the whole call
// may last far longer than stall.
Result<void> ClientMsg::encode_paced(int fd, std::chrono::nanoseconds stall) const {
  Frame f = WEXO_TRY(to_frame());
  return write_frame_paced(fd, f.kind, f.payload, stall);
}

// Kinds 1, 9 and 53 all give a Spawn, so the caller need not know which form the client chose. The
// payload is moved along, which spares a copy of what may be up to 64 MiB.
Result<ClientMsg> ClientMsg::from_frame(uint8_t kind, std::string payload) {
  return kinds::decode<kClientKinds>(kind, std::move(payload));
}

}  // namespace wexo::protocol
