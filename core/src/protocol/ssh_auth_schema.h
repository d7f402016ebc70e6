// The record schemas of protocol/ssh_auth.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/ssh_auth.h"

namespace wexo::json {

// Neither field is marked defaulted, so text and echo are both expected in the input.
template <>
inline constexpr auto schema<daemon::KiPrompt> = record<daemon::KiPrompt>(
    "KiPrompt",
    field<&daemon::KiPrompt::text>("text"),
    field<&daemon::KiPrompt::echo>("echo"));

// The schema offers no fallback for a missing user or host.
template <>
inline constexpr auto schema<daemon::auth_prompt::Password> = record<daemon::auth_prompt::Password>(
    "Password",
    field<&daemon::auth_prompt::Password::user>("user"),
    field<&daemon::auth_prompt::Password::host>("host"));

// Only rejected is defaulted: an input without that key can still be read, while key_path and
// comment have no such fallback.
template <>
inline constexpr auto schema<daemon::auth_prompt::KeyPassphrase> = record<daemon::auth_prompt::KeyPassphrase>(
    "KeyPassphrase",
    field<&daemon::auth_prompt::KeyPassphrase::key_path>("key_path"),
    field<&daemon::auth_prompt::KeyPassphrase::comment>("comment"),
    field<&daemon::auth_prompt::KeyPassphrase::rejected>("rejected").defaulted());

// stored_rejected is the one defaulted field, in the same way as rejected in KeyPassphrase; the
// other three must keep their keys.
template <>
inline constexpr auto schema<daemon::auth_prompt::KeyboardInteractive> =
    record<daemon::auth_prompt::KeyboardInteractive>(
        "KeyboardInteractive",
        field<&daemon::auth_prompt::KeyboardInteractive::name>("name"),
        field<&daemon::auth_prompt::KeyboardInteractive::instructions>("instructions"),
        field<&daemon::auth_prompt::KeyboardInteractive::prompts>("prompts"),
        field<&daemon::auth_prompt::KeyboardInteractive::stored_rejected>("stored_rejected").defaulted());

// The first four keys are the same as those of HostKeyChanged. previously_known_as is particular
// to this record and may be absent from the input.
template <>
inline constexpr auto schema<daemon::auth_prompt::HostKeyUnknown> = record<daemon::auth_prompt::HostKeyUnknown>(
    "HostKeyUnknown",
    field<&daemon::auth_prompt::HostKeyUnknown::host>("host"),
    field<&daemon::auth_prompt::HostKeyUnknown::port>("port"),
    field<&daemon::auth_prompt::HostKeyUnknown::algorithm>("algorithm"),
    field<&daemon::auth_prompt::HostKeyUnknown::fingerprint_sha256>("fingerprint_sha256"),
    field<&daemon::auth_prompt::HostKeyUnknown::previously_known_as>("previously_known_as").defaulted());

// Unlike previously_known_as above, old_fingerprint_sha256 is not defaulted: a changed key is
// reported together with the fingerprint it replaces.
template <>
inline constexpr auto schema<daemon::auth_prompt::HostKeyChanged> = record<daemon::auth_prompt::HostKeyChanged>(
    "HostKeyChanged",
    field<&daemon::auth_prompt::HostKeyChanged::host>("host"),
    field<&daemon::auth_prompt::HostKeyChanged::port>("port"),
    field<&daemon::auth_prompt::HostKeyChanged::algorithm>("algorithm"),
    field<&daemon::auth_prompt::HostKeyChanged::fingerprint_sha256>("fingerprint_sha256"),
    field<&daemon::auth_prompt::HostKeyChanged::old_fingerprint_sha256>("old_fingerprint_sha256"));

// A record with a single field still keeps its key, so within AuthPromptKind a banner is
// {"Banner": {"text": "..."}} and not a bare string.
template <>
inline constexpr auto schema<daemon::auth_prompt::Banner> = record<daemon::auth_prompt::Banner>(
    "Banner", field<&daemon::auth_prompt::Banner::text>("text"));

// Each tag wraps the object described by the record schema of the same name above. Keep the tags
// in the order of the variant's alternatives, because a tag and an alternative are matched by
// index.
template <>
inline constexpr auto schema<daemon::AuthPromptKind> = tagged<daemon::AuthPromptKind>(
    "AuthPromptKind",
    struct_variant<daemon::auth_prompt::Password>("Password"),
    struct_variant<daemon::auth_prompt::KeyPassphrase>("KeyPassphrase"),
    struct_variant<daemon::auth_prompt::KeyboardInteractive>("KeyboardInteractive"),
    struct_variant<daemon::auth_prompt::HostKeyUnknown>("HostKeyUnknown"),
    struct_variant<daemon::auth_prompt::HostKeyChanged>("HostKeyChanged"),
    struct_variant<daemon::auth_prompt::Banner>("Banner"));

// Neither answer is defaulted, so accepting a key does not by itself settle whether it is
// remembered.
template <>
inline constexpr auto schema<daemon::auth_response::HostKeyDecision> =
    record<daemon::auth_response::HostKeyDecision>(
        "HostKeyDecision",
        field<&daemon::auth_response::HostKeyDecision::accept>("accept"),
        field<&daemon::auth_response::HostKeyDecision::remember>("remember"));

// The order follows the variant's indices, which the debug formatter in ssh_auth.cc also relies
// on: 0 is Secret and 1 is Secrets. A newtype variant wraps its value, as in {"Secret": "..."},
// while Cancelled has no data and is just its name.
template <>
inline constexpr auto schema<daemon::AuthResponse> = tagged<daemon::AuthResponse>(
    "AuthResponse",
    newtype_variant("Secret", "Secret"),
    newtype_variant("Secrets", "Secrets"),
    struct_variant<daemon::auth_response::HostKeyDecision>("HostKeyDecision"),
    unit_variant("Cancelled", "Cancelled"));

}  // namespace wexo::json
