// The server's reports on the SSH connections it holds: connection phase, known-hosts rows, trial
// connections, managed port forwards and loopback forwards. The client reads them and passes them
// on; only a known host's identity travels back (to forget it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/ssh_spec.h"

namespace wexo::daemon {

// The identity of one entry of the server's known-hosts store; opaque texts, written back exactly
// as read.
struct KnownHostId {
  std::string host;
  std::string key_type;
  std::string keyblob;

  bool operator==(const KnownHostId&) const = default;
};

struct KnownHostEntry {
  std::string host;
  std::optional<std::string> marker;
  std::string key_type;
  std::string fingerprint_sha256;
  KnownHostId id;

  bool operator==(const KnownHostEntry&) const = default;
};

// What a trial SSH connection still needs from a person.
enum class SshTestNeed : uint8_t {
  Password,
  KeyPassphrase,
  KeyboardInteractive,
  HostKeyDecision,
  HostKeyChanged,
};

struct SshTestReport {
  struct Authenticated {
    uint32_t elapsed_ms = 0;
    bool operator==(const Authenticated&) const = default;
  };
  struct NeedsInput {
    SshTestNeed need = SshTestNeed::Password;
    uint32_t elapsed_ms = 0;
    bool operator==(const NeedsInput&) const = default;
  };
  struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Authenticated, NeedsInput, Failed> value;

  bool operator==(const SshTestReport&) const = default;
};

struct SshPhase {
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Authenticating {
    bool operator==(const Authenticating&) const = default;
  };
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Connecting, Authenticating, Connected, Failed> value;

  bool operator==(const SshPhase&) const = default;
};

// The state of a port forward that the server manages.
struct ForwardStatus {
  struct Listening {
    bool operator==(const Listening&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<Listening, Error> value;

  bool operator==(const ForwardStatus&) const = default;
};

struct ManagedForward {
  uint64_t id = 0;
  uint64_t pane_id = 0;
  SshForwardKind kind = SshForwardKind::Local;
  std::string bind_host;
  uint16_t bind_port = 0;
  std::string target_host;
  uint16_t target_port = 0;
  std::optional<std::string> description;
  ForwardStatus status;
  bool enabled = true;

  bool operator==(const ManagedForward&) const = default;
};

struct LoopbackForward {
  uint16_t local_port = 0;

  bool operator==(const LoopbackForward&) const = default;
};

}  // namespace wexo::daemon
