// The table of the client's pane-protocol kinds, shared by the files that encode messages
// (client_msg.cc) and that decode them (client_msg_decode.cc), each of which instantiates its own
// part of the kind table's engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "json/path_codec.h"
#include "protocol/pane/client_msg.h"
#include "protocol/pane/kind_table_internal.h"

namespace wexo::protocol::client_msg_kinds {

using M = ClientMsg;
using kinds::value;

// A spawn goes out in the oldest kind that can carry it: [cwd, size] when it has neither options
// nor a shell, [cwd, size, shell] when it has no options, else the whole record.
inline bool without_options(const M::Spawn& m) {
  const OwnedSpawn& s = m.spawn;
  return !s.owner && !s.workspace && !s.restore && !s.allow_remote_clipboard_write;
}
inline bool without_options_or_shell(const M::Spawn& m) { return without_options(m) && !m.spawn.shell; }
inline const std::optional<std::filesystem::path>& spawn_cwd(const M::Spawn& m) { return m.spawn.cwd; }
inline const records::WinSize& spawn_size(const M::Spawn& m) { return m.spawn.size; }
inline const std::optional<records::ShellSpec>& spawn_shell(const M::Spawn& m) { return m.spawn.shell; }
inline void put_cwd(M::Spawn& m, std::optional<std::filesystem::path> cwd) { m.spawn.cwd = std::move(cwd); }
inline void put_size(M::Spawn& m, records::WinSize size) { m.spawn.size = size; }
inline void put_shell(M::Spawn& m, std::optional<records::ShellSpec> shell) { m.spawn.shell = std::move(shell); }

// Input sent to another pane travels as a list of numbers 0 to 255.
inline std::vector<uint8_t> byte_list(const M::SendInput& m) { return {m.bytes.begin(), m.bytes.end()}; }
inline void put_bytes(M::SendInput& m, std::vector<uint8_t> bytes) { m.bytes.assign(bytes.begin(), bytes.end()); }

// The client's kinds, in the order of the alternatives.
inline constexpr auto kClientKinds = kinds::table<ClientMsg>(
    "ClientMsg",
    kinds::tuple(1, "Spawn", value<&spawn_cwd, &put_cwd>(), value<&spawn_size, &put_size>())
        .when(without_options_or_shell),
    kinds::tuple(9, "Spawn", value<&spawn_cwd, &put_cwd>(), value<&spawn_size, &put_size>(),
                 value<&spawn_shell, &put_shell>())
        .when(without_options),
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
    kinds::tuple(55, "SendInput", value<&M::SendInput::pane_id>(), value<&byte_list, &put_bytes>()),
    kinds::json(56, "Handoff", value<&M::Handoff::path>()),
    kinds::json(57, "Lease", value<&M::Lease::op>()),
    kinds::tuple(58, "Kind58", value<&M::Kind58::a>(), value<&M::Kind58::b>(), value<&M::Kind58::c>()));

}  // namespace wexo::protocol::client_msg_kinds
