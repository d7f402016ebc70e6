// The messages that a server sends on a pane-protocol connection, decoded from one frame each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/flat_variant.h"
#include "protocol/frame.h"
#include "protocol/pane/procs.h"
#include "protocol/pane/sftp.h"
#include "protocol/pane/ssh_auth.h"
#include "protocol/pane/ssh_records.h"
#include "records/cli_agent.h"
#include "records/pane_info.h"
#include "records/session_state.h"
#include "records/winsize.h"

namespace wexo::protocol {

struct DaemonMsg {
  struct Spawned {
    uint64_t pane_id = 0;
    bool operator==(const Spawned&) const = default;
  };
  struct Size {
    records::WinSize size;
    bool operator==(const Size&) const = default;
  };
  // The raw kinds own the frame's payload as it came, not necessarily UTF-8.
  struct Snapshot {
    std::string bytes;
    bool operator==(const Snapshot&) const = default;
  };
  struct Output {
    std::string bytes;
    bool operator==(const Output&) const = default;
  };
  struct Image {
    std::string bytes;
    bool operator==(const Image&) const = default;
  };
  struct DeleteImage {
    std::string bytes;
    bool operator==(const DeleteImage&) const = default;
  };
  struct ClipboardWrite {
    std::string bytes;
    bool operator==(const ClipboardWrite&) const = default;
  };
  struct Cwd {
    std::filesystem::path path;
    bool operator==(const Cwd&) const = default;
  };
  struct Prompt {
    bool active = false;
    bool at_prompt = false;
    std::optional<int32_t> last_exit;
    bool operator==(const Prompt&) const = default;
  };
  struct Exited {
    std::optional<int32_t> code;
    bool operator==(const Exited&) const = default;
  };
  struct PaneList {
    std::vector<records::PaneInfo> panes;
    bool operator==(const PaneList&) const = default;
  };
  struct InputAck {
    uint64_t pane_id = 0;
    bool operator==(const InputAck&) const = default;
  };
  struct RemoteContext {
    std::optional<protocol::RemoteContext> context;
    bool operator==(const RemoteContext&) const = default;
  };
  struct Agent {
    std::optional<records::CLIAgent> agent;
    bool operator==(const Agent&) const = default;
  };
  struct AgentStatus {
    std::optional<records::AgentSessionState> state;
    bool operator==(const AgentStatus&) const = default;
  };
  struct LoopbackForward {
    protocol::LoopbackForward forward;
    bool operator==(const LoopbackForward&) const = default;
  };
  struct AuthPrompt {
    uint64_t request_id = 0;
    AuthPromptKind prompt;
    bool operator==(const AuthPrompt&) const = default;
  };
  struct SshStatus {
    SshPhase phase;
    bool operator==(const SshStatus&) const = default;
  };
  struct KnownHostsList {
    std::vector<KnownHostEntry> hosts;
    bool operator==(const KnownHostsList&) const = default;
  };
  struct SshTestResult {
    SshTestReport report;
    bool operator==(const SshTestResult&) const = default;
  };
  struct SftpEntries {
    std::vector<SftpEntry> entries;
    bool operator==(const SftpEntries&) const = default;
  };
  struct SftpOpResult {
    protocol::SftpOpResult result;
    bool operator==(const SftpOpResult&) const = default;
  };
  struct SftpTransferStarted {
    uint64_t job_id = 0;
    bool operator==(const SftpTransferStarted&) const = default;
  };
  struct SftpTransferProgress {
    std::vector<SftpJobProgress> jobs;
    bool operator==(const SftpTransferProgress&) const = default;
  };
  struct ForwardList {
    std::vector<ManagedForward> forwards;
    bool operator==(const ForwardList&) const = default;
  };
  struct Procs {
    PaneProcs procs;
    bool operator==(const Procs&) const = default;
  };
  struct Version {
    records::DaemonVersion version;
    bool operator==(const Version&) const = default;
  };
  struct Lease {
    std::optional<std::string> holder;
    bool operator==(const Lease&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;

    // The error a refused request returns. The server's text is shown on one line of ours
    // ("wexo: …"), so its line feeds, like its other control characters, are escaped.
    wexo::Error to_error() const;
  };

  // The message. Its copying, moving, destruction and comparison are compiled once, in
  // daemon_msg.cc, not in every file that passes a message along.
  struct Variant
      : FlatVariant<Spawned, Size, Snapshot, Output, Image, DeleteImage, ClipboardWrite, Cwd, Prompt,
                     Exited, PaneList, InputAck, RemoteContext, Agent, AgentStatus, LoopbackForward,
                     AuthPrompt, SshStatus, KnownHostsList, SshTestResult, SftpEntries, SftpOpResult,
                     SftpTransferStarted, SftpTransferProgress, ForwardList, Procs, Version, Lease, Error> {
    using FlatVariant::FlatVariant;
    WEXO_FLAT_VARIANT_MEMBERS_DECL(Variant);
    bool operator==(const Variant&) const;
  };
  Variant msg;

  bool operator==(const DaemonMsg&) const = default;

  // Decodes one frame of the server's direction; the payload is taken over (the raw kinds keep
  // it without a copy). Fails with invalid data for an unknown kind or a payload that does not
  // fit its kind.
  static Result<DaemonMsg> from_frame(uint8_t kind, std::string payload);
  // The frame of this message, as a server sends it. A path that is not UTF-8 is written lossily.
  Frame to_frame() const;
  // Writes exactly one frame with the message to the connected stream.
  Result<void> encode(int fd) const;
};

}  // namespace wexo::protocol

namespace wexo {

// The message's debug text, as the pane client quotes it: `Spawned { pane_id: 42 }`,
// `Error("no such pane")`, `Output([104, 105])`.
template <>
struct Debug<protocol::DaemonMsg> {
  static void fmt(DebugFormatter& f, const protocol::DaemonMsg& m);
};

}  // namespace wexo
