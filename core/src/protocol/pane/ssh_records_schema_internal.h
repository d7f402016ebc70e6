// The record schemas of protocol/pane/ssh_records.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/pane/ssh_records.h"

namespace wexo::json {

// All three texts are required, because together they are what the client sends back to have the
// entry forgotten; a partial identity is refused on reading.
template <>
inline constexpr auto schema<protocol::KnownHostId> = record<protocol::KnownHostId>(
    "KnownHostId",
    field<&protocol::KnownHostId::host>("host"),
    field<&protocol::KnownHostId::key_type>("key_type"),
    field<&protocol::KnownHostId::keyblob>("keyblob"));

// `host` and `key_type` appear both here and inside `id`. They are separate values that nothing
// here compares, so code that refers back to the entry should use `id` and not rebuild it from the
// row. Only `marker` may be missing.
template <>
inline constexpr auto schema<protocol::KnownHostEntry> = record<protocol::KnownHostEntry>(
    "KnownHostEntry",
    field<&protocol::KnownHostEntry::host>("host"),
    field<&protocol::KnownHostEntry::marker>("marker").defaulted(),
    field<&protocol::KnownHostEntry::key_type>("key_type"),
    field<&protocol::KnownHostEntry::fingerprint_sha256>("fingerprint_sha256"),
    field<&protocol::KnownHostEntry::id>("id"));

// Both spellings are the same for each choice here, unlike the lower-case names of the SFTP
// enumerations.
template <>
inline constexpr auto schema<protocol::SshTestNeed> = enumeration<protocol::SshTestNeed>(
    "SshTestNeed",
    choice(protocol::SshTestNeed::Password, "Password", "Password"),
    choice(protocol::SshTestNeed::KeyPassphrase, "KeyPassphrase", "KeyPassphrase"),
    choice(protocol::SshTestNeed::KeyboardInteractive, "KeyboardInteractive", "KeyboardInteractive"),
    choice(protocol::SshTestNeed::HostKeyDecision, "HostKeyDecision", "HostKeyDecision"),
    choice(protocol::SshTestNeed::HostKeyChanged, "HostKeyChanged", "HostKeyChanged"));

// `elapsed_ms` starts at 0 in C++, but that is no default for decoding: a report without it is
// refused.
template <>
inline constexpr auto schema<protocol::ssh_test::Authenticated> = record<protocol::ssh_test::Authenticated>(
    "Authenticated", field<&protocol::ssh_test::Authenticated::elapsed_ms>("elapsed_ms"));

// The member `need` starts as Password, yet the key is required, so a report that omits it fails
// instead of being taken as a request for a password.
template <>
inline constexpr auto schema<protocol::ssh_test::NeedsInput> = record<protocol::ssh_test::NeedsInput>(
    "NeedsInput",
    field<&protocol::ssh_test::NeedsInput::need>("need"),
    field<&protocol::ssh_test::NeedsInput::elapsed_ms>("elapsed_ms"));

// A separate type from ssh_phase::Failed below, though both have the name "Failed" and one
// `reason`. Each needs its own schema, and a change to one does not reach the other.
template <>
inline constexpr auto schema<protocol::ssh_test::Failed> = record<protocol::ssh_test::Failed>(
    "Failed", field<&protocol::ssh_test::Failed::reason>("reason"));

// All three outcomes carry a record, so a tag without data is not a complete report.
template <>
inline constexpr auto schema<protocol::SshTestReport> = tagged<protocol::SshTestReport>(
    "SshTestReport", struct_variant<protocol::ssh_test::Authenticated>("Authenticated"), struct_variant<protocol::ssh_test::NeedsInput>("NeedsInput"), struct_variant<protocol::ssh_test::Failed>("Failed"));

template <>
inline constexpr auto schema<protocol::ssh_phase::Failed> = record<protocol::ssh_phase::Failed>(
    "Failed", field<&protocol::ssh_phase::Failed::reason>("reason"));

// The reader in ssh_records.cc takes its variant list from here and finds "Failed" by type, so
// these lines may be reordered without changing it. A further phase with a record would need
// handling there, as every phase but Failed is read as having no data.
template <>
inline constexpr auto schema<protocol::SshPhase> = tagged<protocol::SshPhase>(
    "SshPhase",
    unit_variant<protocol::ssh_phase::Connecting>("Connecting", "Connecting"),
    unit_variant<protocol::ssh_phase::Authenticating>("Authenticating", "Authenticating"),
    unit_variant<protocol::ssh_phase::Connected>("Connected", "Connected"),
    struct_variant<protocol::ssh_phase::Failed>("Failed"));

// Listening is a tag without data, while a failure wraps its text directly, as in {"error":
// "address in use"}, with no record or key around the string.
template <>
inline constexpr auto schema<protocol::ForwardStatus> = tagged<protocol::ForwardStatus>(
    "ForwardStatus", unit_variant<protocol::forward_status::Listening>("listening", "Listening"),
    newtype_variant<std::string>("error", "Error"));

// `target_host` and `target_port` may be absent and then read as an empty string and 0, so code
// that uses a target must allow for that. `enabled` names its default explicitly to agree with the
// member's initialiser: a forward reported without the key counts as enabled, not disabled.
template <>
inline constexpr auto schema<protocol::ManagedForward> = record<protocol::ManagedForward>(
    "ManagedForward",
    field<&protocol::ManagedForward::id>("id"),
    field<&protocol::ManagedForward::pane_id>("pane_id"),
    field<&protocol::ManagedForward::kind>("kind"),
    field<&protocol::ManagedForward::bind_host>("bind_host"),
    field<&protocol::ManagedForward::bind_port>("bind_port"),
    field<&protocol::ManagedForward::target_host>("target_host").defaulted(),
    field<&protocol::ManagedForward::target_port>("target_port").defaulted(),
    field<&protocol::ManagedForward::description>("description").defaulted(),
    field<&protocol::ManagedForward::status>("status"),
    field<&protocol::ManagedForward::enabled>("enabled").defaulted_with([] { return true; }));

// The port has no default, so an empty object is refused and is not read as port 0.
template <>
inline constexpr auto schema<protocol::LoopbackForward> = record<protocol::LoopbackForward>(
    "LoopbackForward", field<&protocol::LoopbackForward::local_port>("local_port"));

}  // namespace wexo::json
