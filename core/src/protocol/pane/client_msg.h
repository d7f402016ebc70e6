// The requests that a client sends on a pane-protocol connection, one frame each.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/flat_variant.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"
#include "protocol/frame.h"
#include "protocol/pane/sftp.h"
#include "protocol/pane/ssh_auth.h"
#include "protocol/pane/ssh_records.h"
#include "records/shell_spec.h"
#include "records/ssh_spec.h"
#include "records/winsize.h"
#include "records/workspace_id.h"

namespace wexo::protocol {

// The pane whose contents a new pane restores.
struct RestoreFrom {
  uint64_t pane_id = 0;
  std::optional<std::string> banner;

  bool operator==(const RestoreFrom&) const = default;
};

// A pane spawn with all its options.
struct OwnedSpawn {
  std::optional<std::filesystem::path> cwd;
  records::WinSize size;
  std::optional<records::ShellSpec> shell;
  std::optional<std::string> owner;
  std::optional<std::string> workspace;
  std::optional<RestoreFrom> restore;
  bool allow_remote_clipboard_write = false;

  bool operator==(const OwnedSpawn&) const = default;
};

namespace lease_op {
struct Take {
  records::WinSize size;
  std::string by;
  bool operator==(const Take&) const = default;
};
struct Release : json::UnitVariant {};
struct Watch : json::UnitVariant {};
struct TakeBack : json::UnitVariant {};
}  // namespace lease_op

struct LeaseOp : FlatVariant<lease_op::Take, lease_op::Release, lease_op::Watch, lease_op::TakeBack> {
  using FlatVariant::FlatVariant;
};

// The operations on a workspace's SSH connection; each mirrors a per-pane request.
namespace workspace_op {
struct EnsureLoopback {
  std::string remote_host;
  uint16_t remote_port = 0;
  bool operator==(const EnsureLoopback&) const = default;
};
struct AddForward {
  records::SshForwardRule rule;
  bool operator==(const AddForward&) const = default;
};
struct RemoveForward {
  uint64_t forward_id = 0;
  bool operator==(const RemoveForward&) const = default;
};
struct SetForwardEnabled {
  uint64_t forward_id = 0;
  bool enabled = false;
  bool operator==(const SetForwardEnabled&) const = default;
};
struct ListForwards : json::UnitVariant {};
struct TeardownForwards : json::UnitVariant {};
struct SftpList {
  std::string path;
  bool operator==(const SftpList&) const = default;
};
struct SftpOp {
  protocol::SftpOp op;
  bool operator==(const SftpOp&) const = default;
};
struct SftpTransferStart {
  SftpTransferSpec spec;
  bool operator==(const SftpTransferStart&) const = default;
};
struct SftpTransferList : json::UnitVariant {};
}  // namespace workspace_op

struct WorkspaceOp
    : FlatVariant<workspace_op::EnsureLoopback, workspace_op::AddForward, workspace_op::RemoveForward,
                   workspace_op::SetForwardEnabled, workspace_op::ListForwards, workspace_op::TeardownForwards,
                   workspace_op::SftpList, workspace_op::SftpOp, workspace_op::SftpTransferStart,
                   workspace_op::SftpTransferList> {
  using FlatVariant::FlatVariant;
};

struct ClientMsg {
  // Sent in the oldest of its three kinds that can carry its options.
  struct Spawn {
    OwnedSpawn spawn;
  };
  struct Attach {
    uint64_t pane_id = 0;
    records::WinSize size;
    bool flag = false;
  };
  struct Input {
    std::string bytes;
  };
  struct Resize {
    records::WinSize size;
  };
  struct Detach {};
  struct Kill {
    uint64_t pane_id = 0;
  };
  struct List {};
  struct Shutdown {};
  struct EnsureLoopback {
    uint64_t pane_id = 0;
    std::string remote_host;
    uint16_t remote_port = 0;
  };
  struct SpawnNativeSsh {
    std::optional<std::filesystem::path> cwd;
    records::WinSize size;
    records::NativeSshSpec spec;
  };
  struct AuthReply {
    uint64_t request_id = 0;
    AuthResponse response;
  };
  struct ListKnownHosts {};
  struct ForgetKnownHost {
    KnownHostId id;
  };
  struct SshTest {
    records::NativeSshSpec spec;
  };
  struct AddForward {
    uint64_t pane_id = 0;
    records::SshForwardRule rule;
  };
  struct RemoveForward {
    uint64_t pane_id = 0;
    uint64_t forward_id = 0;
  };
  struct ListForwards {
    uint64_t pane_id = 0;
  };
  struct SetForwardEnabled {
    uint64_t pane_id = 0;
    uint64_t forward_id = 0;
    bool enabled = false;
  };
  struct SftpList {
    uint64_t pane_id = 0;
    std::string path;
  };
  struct SftpOp {
    uint64_t pane_id = 0;
    protocol::SftpOp op;
  };
  struct SftpTransferStart {
    SftpTransferSpec spec;
  };
  struct Kind33 {
    uint64_t value = 0;
  };
  struct Kind34 {
    uint64_t value = 0;
  };
  struct Version {};
  struct QueryProcs {
    uint64_t pane_id = 0;
  };
  struct WorkspaceSsh {
    records::WorkspaceId workspace;
    records::NativeSshSpec spec;
    uint64_t view_pane = 0;
    WorkspaceOp op;
  };
  struct Observe {
    uint64_t pane_id = 0;
    records::WinSize size;
  };
  struct SendInput {
    uint64_t pane_id = 0;
    std::string bytes;
  };
  struct Handoff {
    std::filesystem::path path;
  };
  struct Lease {
    LeaseOp op;
  };
  struct Kind58 {
    uint64_t a = 0;
    uint32_t b = 0;
    std::string c;
  };

  // The request. Its copying, moving and destruction are compiled once, in client_msg.cc.
  struct Variant
      : FlatVariant<Spawn, Attach, Input, Resize, Detach, Kill, List, Shutdown, EnsureLoopback,
                     SpawnNativeSsh, AuthReply, ListKnownHosts, ForgetKnownHost, SshTest, AddForward,
                     RemoveForward, ListForwards, SetForwardEnabled, SftpList, SftpOp, SftpTransferStart,
                     Kind33, Kind34, Version, QueryProcs, WorkspaceSsh, Observe, SendInput, Handoff,
                     Lease, Kind58> {
    using FlatVariant::FlatVariant;
    WEXO_FLAT_VARIANT_MEMBERS_DECL(Variant);
  };
  Variant msg;

  // The frame kind and the payload bytes of this request; fails (invalid data) for a path that is
  // not valid UTF-8, and then nothing is to be written.
  Result<Frame> to_frame() const;
  // Writes exactly one frame with the request to the connected stream; reads nothing.
  Result<void> encode(int fd) const;
  // The same within a deadline for the whole frame (`write_frame_until`).
  Result<void> encode_until(int fd, std::chrono::steady_clock::time_point deadline) const;
  // The same with a bound on the server's pauses in reading it (`write_frame_paced`).
  Result<void> encode_paced(int fd, std::chrono::nanoseconds stall) const;
  // The request of one frame, as the server reads it; the payload is taken over. Fails with
  // invalid data for an unknown kind or a payload that does not fit its kind. A kind without a
  // payload ignores whatever bytes it carries.
  static Result<ClientMsg> from_frame(uint8_t kind, std::string payload);
};

}  // namespace wexo::protocol

