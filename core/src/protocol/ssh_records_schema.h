// The record schemas of protocol/ssh_records.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/ssh_records.h"

namespace wexo::json {

// The keys equal the member names. A client must return the three values as it got them, so
// renaming a key here breaks the way back as well as the way out.
template <>
inline constexpr auto schema<daemon::KnownHostId> = record<daemon::KnownHostId>(
    "KnownHostId",
    field<&daemon::KnownHostId::host>("host"),
    field<&daemon::KnownHostId::key_type>("key_type"),
    field<&daemon::KnownHostId::keyblob>("keyblob"));

// marker is the only defaulted field, so a row may leave it out. id is coded as an object of its
// own through the KnownHostId schema.
template <>
inline constexpr auto schema<daemon::KnownHostEntry> = record<daemon::KnownHostEntry>(
    "KnownHostEntry",
    field<&daemon::KnownHostEntry::host>("host"),
    field<&daemon::KnownHostEntry::marker>("marker").defaulted(),
    field<&daemon::KnownHostEntry::key_type>("key_type"),
    field<&daemon::KnownHostEntry::fingerprint_sha256>("fingerprint_sha256"),
    field<&daemon::KnownHostEntry::id>("id"));

// The names are matched as whole strings, so a new enumerator needs its own choice here before it
// can be read or written.
template <>
inline constexpr auto schema<daemon::SshTestNeed> = enumeration<daemon::SshTestNeed>(
    "SshTestNeed",
    choice(daemon::SshTestNeed::Password, "Password", "Password"),
    choice(daemon::SshTestNeed::KeyPassphrase, "KeyPassphrase", "KeyPassphrase"),
    choice(daemon::SshTestNeed::KeyboardInteractive, "KeyboardInteractive", "KeyboardInteractive"),
    choice(daemon::SshTestNeed::HostKeyDecision, "HostKeyDecision", "HostKeyDecision"),
    choice(daemon::SshTestNeed::HostKeyChanged, "HostKeyChanged", "HostKeyChanged"));

// elapsed_ms has no default: the initial 0 of the member does not make the key optional.
template <>
inline constexpr auto schema<daemon::ssh_test::Authenticated> = record<daemon::ssh_test::Authenticated>(
    "Authenticated", field<&daemon::ssh_test::Authenticated::elapsed_ms>("elapsed_ms"));

// Both keys are expected, although both members have initial values in the struct.
template <>
inline constexpr auto schema<daemon::ssh_test::NeedsInput> = record<daemon::ssh_test::NeedsInput>(
    "NeedsInput",
    field<&daemon::ssh_test::NeedsInput::need>("need"),
    field<&daemon::ssh_test::NeedsInput::elapsed_ms>("elapsed_ms"));

// Named "Failed" like the record of ssh_phase; the enclosing type tells the two apart.
template <>
inline constexpr auto schema<daemon::ssh_test::Failed> = record<daemon::ssh_test::Failed>(
    "Failed", field<&daemon::ssh_test::Failed::reason>("reason"));

// Every alternative is a record, so a report is an object with one tag, for example
// {"Authenticated": {"elapsed_ms": 350}}.
template <>
inline constexpr auto schema<daemon::SshTestReport> = tagged<daemon::SshTestReport>(
    "SshTestReport", struct_variant<daemon::ssh_test::Authenticated>("Authenticated"), struct_variant<daemon::ssh_test::NeedsInput>("NeedsInput"), struct_variant<daemon::ssh_test::Failed>("Failed"));

// The hand-written phase codec takes the variant's name in its refusals from this record.
template <>
inline constexpr auto schema<daemon::ssh_phase::Failed> = record<daemon::ssh_phase::Failed>(
    "Failed", field<&daemon::ssh_phase::Failed::reason>("reason"));

// The first three tags have no data and may be given as a plain string, such as "Connecting".
// Failed needs its record: {"Failed": {"reason": "timed out"}}.
template <>
inline constexpr auto schema<daemon::SshPhase> = tagged<daemon::SshPhase>(
    "SshPhase",
    unit_variant("Connecting", "Connecting"),
    unit_variant("Authenticating", "Authenticating"),
    unit_variant("Connected", "Connected"),
    struct_variant<daemon::ssh_phase::Failed>("Failed"));

// The first name is the one on the wire and the second the one for debug output. error wraps the
// string alternative directly, without a key for the text.
template <>
inline constexpr auto schema<daemon::ForwardStatus> = tagged<daemon::ForwardStatus>(
    "ForwardStatus", unit_variant("listening", "Listening"), newtype_variant("error", "Error"));

// Four keys may be missing: the two of the target, description and enabled. The last spells out
// its default as true, because a forward without the key is to be read as enabled.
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

// local_port is a 16-bit number without a default, so the key is expected and values end at 65535.
template <>
inline constexpr auto schema<daemon::LoopbackForward> = record<daemon::LoopbackForward>(
    "LoopbackForward", field<&daemon::LoopbackForward::local_port>("local_port"));

}  // namespace wexo::json
