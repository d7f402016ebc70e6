// The server's reports on the SSH connections it holds: connection phase, known-hosts rows, trial
// connections, managed port forwards and loopback forwards. The client reads them and passes them
// on; only a known host's identity travels back (to forget it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/flat_variant.h"
#include "base/debug.h"
#include "records/ssh_spec.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::protocol {

// The identity of one entry of the server's known-hosts store: opaque texts, written back exactly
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
enum class SshTestNeed : uint8_t { Password, KeyPassphrase, KeyboardInteractive, HostKeyDecision, HostKeyChanged };

namespace ssh_test {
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
}  // namespace ssh_test

struct SshTestReport : FlatVariant<ssh_test::Authenticated, ssh_test::NeedsInput, ssh_test::Failed> {
  using FlatVariant::FlatVariant;
};

namespace ssh_phase {
struct Connecting : json::UnitVariant {};
struct Authenticating : json::UnitVariant {};
struct Connected : json::UnitVariant {};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace ssh_phase

struct SshPhase
    : FlatVariant<ssh_phase::Connecting, ssh_phase::Authenticating, ssh_phase::Connected, ssh_phase::Failed> {
  using FlatVariant::FlatVariant;
};

namespace forward_status {
struct Listening : json::UnitVariant {};
}  // namespace forward_status

// A managed forward's state: listening, or failed with the error's text (the string).
struct ForwardStatus : FlatVariant<forward_status::Listening, std::string> {
  using FlatVariant::FlatVariant;
};

struct ManagedForward {
  uint64_t id = 0;
  uint64_t pane_id = 0;
  records::SshForwardKind kind = records::SshForwardKind::Local;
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

}  // namespace wexo::protocol

WEXO_JSON_DECLARE(protocol::KnownHostId);
WEXO_JSON_DECLARE(protocol::KnownHostEntry);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::KnownHostEntry>);
WEXO_JSON_DECLARE(protocol::SshTestNeed);
WEXO_JSON_DECLARE(protocol::ssh_test::Authenticated);
WEXO_JSON_DECLARE(protocol::ssh_test::NeedsInput);
WEXO_JSON_DECLARE(protocol::ssh_test::Failed);
WEXO_JSON_DECLARE(protocol::SshTestReport);
WEXO_JSON_DECLARE(protocol::ssh_phase::Failed);
WEXO_JSON_DECLARE(protocol::ForwardStatus);
WEXO_JSON_DECLARE(protocol::ManagedForward);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::ManagedForward>);
WEXO_JSON_DECLARE(protocol::LoopbackForward);
// The phase is read like any tagged enumeration, except that "Failed" given by its name alone
// names the phase's own record in the refusal ("struct variant SshPhase::Failed").
WEXO_JSON_DECLARE(protocol::SshPhase);
