// The record schemas of protocol/pane/ssh_auth.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/pane/ssh_auth.h"

namespace wexo::json {

// `echo` has no default, so a prompt that does not say whether its answer may be shown is refused
// instead of being guessed at.
template <>
inline constexpr auto schema<protocol::KiPrompt> = record<protocol::KiPrompt>(
    "KiPrompt",
    field<&protocol::KiPrompt::text>("text"),
    field<&protocol::KiPrompt::echo>("echo"));

// Holds whom the password is for; the password itself travels back in an AuthResponse.
template <>
inline constexpr auto schema<protocol::auth_prompt::Password> = record<protocol::auth_prompt::Password>(
    "Password",
    field<&protocol::auth_prompt::Password::user>("user"),
    field<&protocol::auth_prompt::Password::host>("host"));

// `rejected` may be left out, which reads as false: a first request for the passphrase, with no
// refusal to report.
template <>
inline constexpr auto schema<protocol::auth_prompt::KeyPassphrase> = record<protocol::auth_prompt::KeyPassphrase>(
    "KeyPassphrase",
    field<&protocol::auth_prompt::KeyPassphrase::key_path>("key_path"),
    field<&protocol::auth_prompt::KeyPassphrase::comment>("comment"),
    field<&protocol::auth_prompt::KeyPassphrase::rejected>("rejected").defaulted());

// The order of `prompts` matters, because the answers come back as a plain list matched to them by
// position. Each element is coded by the KiPrompt schema above.
template <>
inline constexpr auto schema<protocol::auth_prompt::KeyboardInteractive> =
    record<protocol::auth_prompt::KeyboardInteractive>(
        "KeyboardInteractive",
        field<&protocol::auth_prompt::KeyboardInteractive::name>("name"),
        field<&protocol::auth_prompt::KeyboardInteractive::instructions>("instructions"),
        field<&protocol::auth_prompt::KeyboardInteractive::prompts>("prompts"),
        field<&protocol::auth_prompt::KeyboardInteractive::stored_rejected>("stored_rejected").defaulted());

// `previously_known_as` is an optional with a default, so a missing key simply means that no
// earlier name is reported.
template <>
inline constexpr auto schema<protocol::auth_prompt::HostKeyUnknown> = record<protocol::auth_prompt::HostKeyUnknown>(
    "HostKeyUnknown",
    field<&protocol::auth_prompt::HostKeyUnknown::host>("host"),
    field<&protocol::auth_prompt::HostKeyUnknown::port>("port"),
    field<&protocol::auth_prompt::HostKeyUnknown::algorithm>("algorithm"),
    field<&protocol::auth_prompt::HostKeyUnknown::fingerprint_sha256>("fingerprint_sha256"),
    field<&protocol::auth_prompt::HostKeyUnknown::previously_known_as>("previously_known_as").defaulted());

// Unlike the extra field of HostKeyUnknown, `old_fingerprint_sha256` is required: a changed key
// cannot be reported without the one it is compared to.
template <>
inline constexpr auto schema<protocol::auth_prompt::HostKeyChanged> = record<protocol::auth_prompt::HostKeyChanged>(
    "HostKeyChanged",
    field<&protocol::auth_prompt::HostKeyChanged::host>("host"),
    field<&protocol::auth_prompt::HostKeyChanged::port>("port"),
    field<&protocol::auth_prompt::HostKeyChanged::algorithm>("algorithm"),
    field<&protocol::auth_prompt::HostKeyChanged::fingerprint_sha256>("fingerprint_sha256"),
    field<&protocol::auth_prompt::HostKeyChanged::old_fingerprint_sha256>("old_fingerprint_sha256"));

// Though it has one field, this stays a record with the key "text", since AuthPromptKind lists it
// as a struct variant and not as a bare string value.
template <>
inline constexpr auto schema<protocol::auth_prompt::Banner> = record<protocol::auth_prompt::Banner>(
    "Banner", field<&protocol::auth_prompt::Banner::text>("text"));

// Every prompt carries a record, so none can be named by its tag alone. The tags are spelled like
// the C++ types, unlike the lower-case ones of the SFTP operations.
template <>
inline constexpr auto schema<protocol::AuthPromptKind> = tagged<protocol::AuthPromptKind>(
    "AuthPromptKind",
    struct_variant<protocol::auth_prompt::Password>("Password"),
    struct_variant<protocol::auth_prompt::KeyPassphrase>("KeyPassphrase"),
    struct_variant<protocol::auth_prompt::KeyboardInteractive>("KeyboardInteractive"),
    struct_variant<protocol::auth_prompt::HostKeyUnknown>("HostKeyUnknown"),
    struct_variant<protocol::auth_prompt::HostKeyChanged>("HostKeyChanged"),
    struct_variant<protocol::auth_prompt::Banner>("Banner"));

// The two flags are independent and both must be sent; accept true with remember false, for
// instance, takes the key without asking for it to be remembered.
template <>
inline constexpr auto schema<protocol::auth_response::HostKeyDecision> =
    record<protocol::auth_response::HostKeyDecision>(
        "HostKeyDecision",
        field<&protocol::auth_response::HostKeyDecision::accept>("accept"),
        field<&protocol::auth_response::HostKeyDecision::remember>("remember"));

// "Secret" holds one string and "Secrets" a list, so a single keyboard-interactive answer still
// goes out as a list of one. Their types differ, so each variant can be bound by its type, and
// Cancelled carries no data.
template <>
inline constexpr auto schema<protocol::AuthResponse> = tagged<protocol::AuthResponse>(
    "AuthResponse",
    newtype_variant<std::string>("Secret", "Secret"),
    newtype_variant<std::vector<std::string>>("Secrets", "Secrets"),
    struct_variant<protocol::auth_response::HostKeyDecision>("HostKeyDecision"),
    unit_variant<protocol::auth_response::Cancelled>("Cancelled", "Cancelled"));

}  // namespace wexo::json
