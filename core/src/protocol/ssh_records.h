// The server's reports on the SSH connections it holds: connection phase, known-hosts rows, trial
// connections, managed port forwards and loopback forwards. The client reads them and passes them
// on; only a known host's identity travels back (to forget it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "records/ssh_spec.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::daemon {

// The identity of one entry of the server's known-hosts store: opaque texts, written back exactly
// as read.
struct KnownHostId {
  std::string host;
  std::string key_type;
  std::string keyblob;

  // Compares the three texts exactly, so "Host" and "host" are different identities.
  bool operator==(const KnownHostId&) const = default;
};

// One row of the known-hosts list. The texts describe the entry, while id identifies it: to forget
// a row, send id back unchanged instead of building an identity from the host and key_type beside
// it.
struct KnownHostEntry {
  std::string host;
  // Holds nothing for a row without a marker, and the schema also lets the key be missing.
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
  // 32 bits hold up to 4294967295 ms, a little over 49 days.
  uint32_t elapsed_ms = 0;
  bool operator==(const Authenticated&) const = default;
};
struct NeedsInput {
  // Password is only the initial value; whoever fills in the record has to set the real need.
  SshTestNeed need = SshTestNeed::Password;
  uint32_t elapsed_ms = 0;
  bool operator==(const NeedsInput&) const = default;
};
// Has the same shape as ssh_phase::Failed but is a type of its own, so the failure of a trial does
// not convert into a connection phase.
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace ssh_test

// The inherited constructors let a report be made straight from one of its alternatives. A
// default-made report holds the first, Authenticated with 0 ms, so it cannot stand for "no result
// yet".
struct SshTestReport : std::variant<ssh_test::Authenticated, ssh_test::NeedsInput, ssh_test::Failed> {
  using variant::variant;
};

namespace ssh_phase {
// These three phases carry no data, so their type alone tells them apart.
struct Connecting : UnitVariant {};
struct Authenticating : UnitVariant {};
struct Connected : UnitVariant {};
// The only phase with data, which is why the codec handles it separately.
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace ssh_phase

// The order of the alternatives is a contract with the codec in ssh_records.cc, which works by
// index: 0 to 2 are the phases without data and 3 is Failed. A new phase has to be added here, in
// the schema, and in that file's unit_phase and kFailed together.
struct SshPhase
    : std::variant<ssh_phase::Connecting, ssh_phase::Authenticating, ssh_phase::Connected, ssh_phase::Failed> {
  using variant::variant;
};

namespace forward_status {
// A type of its own rather than an empty string, so a listening forward stays distinct from one
// that failed with an empty text.
struct Listening : UnitVariant {};
}  // namespace forward_status

// A managed forward's state: listening, or failed with the error's text (the string).
struct ForwardStatus : std::variant<forward_status::Listening, std::string> {
  using variant::variant;
};

// Equality takes in every field, status included, so a forward whose state has changed differs
// from its earlier copy.
struct ManagedForward {
  uint64_t id = 0;
  uint64_t pane_id = 0;
  SshForwardKind kind = SshForwardKind::Local;
  std::string bind_host;
  uint16_t bind_port = 0;
  std::string target_host;
  uint16_t target_port = 0;
  std::optional<std::string> description;
  // Starts as Listening, the first alternative, until a status is assigned.
  ForwardStatus status;
  // Starts true, in step with the default that the schema gives for a missing key.
  bool enabled = true;

  bool operator==(const ManagedForward&) const = default;
};

struct LoopbackForward {
  uint16_t local_port = 0;

  bool operator==(const LoopbackForward&) const = default;
};

}  // namespace wexo::daemon

namespace wexo::json {

// No field is defaulted: an identity is only useful when all three texts are present.
template <>
inline constexpr auto schema<daemon::KnownHostId> = record<daemon::KnownHostId>(
    "KnownHostId",
    field<&daemon::KnownHostId::host>("host"),
    field<&daemon::KnownHostId::key_type>("key_type"),
    field<&daemon::KnownHostId::keyblob>("keyblob"));

// id is a nested object, so host and key_type occur twice in a row's JSON: once for the row itself
// and once inside id.
template <>
inline constexpr auto schema<daemon::KnownHostEntry> = record<daemon::KnownHostEntry>(
    "KnownHostEntry",
    field<&daemon::KnownHostEntry::host>("host"),
    field<&daemon::KnownHostEntry::marker>("marker").defaulted(),
    field<&daemon::KnownHostEntry::key_type>("key_type"),
    field<&daemon::KnownHostEntry::fingerprint_sha256>("fingerprint_sha256"),
    field<&daemon::KnownHostEntry::id>("id"));

// Each choice gives the name on the wire and then the debug name; here the two are equal.
template <>
inline constexpr auto schema<daemon::SshTestNeed> = enumeration<daemon::SshTestNeed>(
    "SshTestNeed",
    choice(daemon::SshTestNeed::Password, "Password", "Password"),
    choice(daemon::SshTestNeed::KeyPassphrase, "KeyPassphrase", "KeyPassphrase"),
    choice(daemon::SshTestNeed::KeyboardInteractive, "KeyboardInteractive", "KeyboardInteractive"),
    choice(daemon::SshTestNeed::HostKeyDecision, "HostKeyDecision", "HostKeyDecision"),
    choice(daemon::SshTestNeed::HostKeyChanged, "HostKeyChanged", "HostKeyChanged"));

template <>
inline constexpr auto schema<daemon::ssh_test::Authenticated> = record<daemon::ssh_test::Authenticated>(
    "Authenticated", field<&daemon::ssh_test::Authenticated::elapsed_ms>("elapsed_ms"));

// need is written as its enumerator's name, for example {"need": "KeyPassphrase", "elapsed_ms":
// 120}.
template <>
inline constexpr auto schema<daemon::ssh_test::NeedsInput> = record<daemon::ssh_test::NeedsInput>(
    "NeedsInput",
    field<&daemon::ssh_test::NeedsInput::need>("need"),
    field<&daemon::ssh_test::NeedsInput::elapsed_ms>("elapsed_ms"));

template <>
inline constexpr auto schema<daemon::ssh_test::Failed> = record<daemon::ssh_test::Failed>(
    "Failed", field<&daemon::ssh_test::Failed::reason>("reason"));

// The tags follow the order of SshTestReport's alternatives, and the two lists must change
// together.
template <>
inline constexpr auto schema<daemon::SshTestReport> = tagged<daemon::SshTestReport>(
    "SshTestReport", struct_variant<daemon::ssh_test::Authenticated>("Authenticated"), struct_variant<daemon::ssh_test::NeedsInput>("NeedsInput"), struct_variant<daemon::ssh_test::Failed>("Failed"));

template <>
inline constexpr auto schema<daemon::ssh_phase::Failed> = record<daemon::ssh_phase::Failed>(
    "Failed", field<&daemon::ssh_phase::Failed::reason>("reason"));

// The codec of SshPhase takes its tags and the type's name from here, so its index constants
// depend on this order.
template <>
inline constexpr auto schema<daemon::SshPhase> = tagged<daemon::SshPhase>(
    "SshPhase",
    unit_variant("Connecting", "Connecting"),
    unit_variant("Authenticating", "Authenticating"),
    unit_variant("Connected", "Connected"),
    struct_variant<daemon::ssh_phase::Failed>("Failed"));


// The wire names are lower case, unlike the debug names: a listening forward is "listening", a
// failed one {"error": "address in use"}.
template <>
inline constexpr auto schema<daemon::ForwardStatus> = tagged<daemon::ForwardStatus>(
    "ForwardStatus", unit_variant("listening", "Listening"), newtype_variant("error", "Error"));

// The target and the description may be missing from the input, while the bind address and the
// status may not. A missing enabled is read as true, so a forward counts as switched on unless the
// input says otherwise.
template <>
inline constexpr auto schema<daemon::ManagedForward> = record<daemon::ManagedForward>(
    "ManagedForward",
    field<&daemon::ManagedForward::id>("id"),
    field<&daemon::ManagedForward::pane_id>("pane_id"),
    field<&daemon::ManagedForward::kind>("kind"),
    field<&daemon::ManagedForward::bind_host>("bind_host"),
    field<&daemon::ManagedForward::bind_port>("bind_port"),
    field<&daemon::ManagedForward::target_host>("target_host").defaulted(),
    field<&daemon::ManagedForward::target_port>("target_port").defaulted(),
    field<&daemon::ManagedForward::description>("description").defaulted(),
    field<&daemon::ManagedForward::status>("status"),
    field<&daemon::ManagedForward::enabled>("enabled").defaulted_with([] { return true; }));

// An object with one key, such as {"local_port": 8080}, not a bare number.
template <>
inline constexpr auto schema<daemon::LoopbackForward> = record<daemon::LoopbackForward>(
    "LoopbackForward", field<&daemon::LoopbackForward::local_port>("local_port"));

}  // namespace wexo::json

// These only declare the codecs; ssh_records.cc defines them with WEXO_JSON_DEFINE, so a record
// added to this list needs its line there too.
WEXO_JSON_DECLARE(daemon::KnownHostId);
WEXO_JSON_DECLARE(daemon::KnownHostEntry);
WEXO_JSON_DECLARE(daemon::SshTestNeed);
WEXO_JSON_DECLARE(daemon::ssh_test::Authenticated);
WEXO_JSON_DECLARE(daemon::ssh_test::NeedsInput);
WEXO_JSON_DECLARE(daemon::ssh_test::Failed);
WEXO_JSON_DECLARE(daemon::SshTestReport);
WEXO_JSON_DECLARE(daemon::ssh_phase::Failed);
WEXO_JSON_DECLARE(daemon::ForwardStatus);
WEXO_JSON_DECLARE(daemon::ManagedForward);
WEXO_JSON_DECLARE(daemon::LoopbackForward);
// The phase is read like any tagged enumeration, except that "Failed" given by its name alone
// names the phase's own record in the refusal ("struct variant SshPhase::Failed").
WEXO_JSON_DECLARE(daemon::SshPhase);
