// The description of one SSH connection that the server opens on the client's behalf. The client
// only builds, copies, writes and reads it; every field means something to the server alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/flat_variant.h"
#include "base/box.h"
#include "base/debug.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::records {
// Declared ahead because the box macro below must name the type before the struct, which holds a
// box of itself, is complete.
struct NativeSshSpec;
}  // namespace wexo::records

// A description is copied with its whole jump chain: compiled once, in ssh_spec.cc.
WEXO_BOX_COMPILED(records::NativeSshSpec);

namespace wexo::records {

// Auto is the value of a description built in code; in JSON the auth_mode key is required, so it
// is not filled in there.
enum class SshAuthMode : uint8_t { Auto, Gssapi, Password, PublicKey, Agent, KeyboardInteractive };

enum class SshForwardKind : uint8_t { Local, Remote, Dynamic };

// One port forward: connections to the bind end are relayed to the target end.
struct SshForwardRule {
  SshForwardKind kind = SshForwardKind::Local;
  std::string bind_host;
  uint16_t bind_port = 0;
  std::string target_host;
  uint16_t target_port = 0;
  std::optional<std::string> description;
  // The schema repeats this default, so a rule decoded without the key is on, like one built in
  // code. Change both together.
  bool enabled = true;

  bool operator==(const SshForwardRule&) const = default;
};

namespace ssh_proxy {
// Carries no data: the host is reached without a proxy.
struct None : json::UnitVariant {};
// Has the same members as Http but is its own type, so the variant's alternative alone tells which
// protocol the proxy speaks.
struct Socks {
  std::string host;
  uint16_t port = 0;
  bool operator==(const Socks&) const = default;
};
struct Http {
  std::string host;
  uint16_t port = 0;
  bool operator==(const Http&) const = default;
};
}  // namespace ssh_proxy

// How the SSH host is reached: directly, through a command (the string), or a SOCKS or HTTP proxy.
struct SshProxy : FlatVariant<ssh_proxy::None, std::string, ssh_proxy::Socks, ssh_proxy::Http> {
  using FlatVariant::FlatVariant;
};

// Algorithm preferences per negotiation category, kept in the order given.
struct SshAlgorithms {
  // An empty list and an absent key decode to the same value, so a category left out cannot be
  // told from one given as empty.
  std::vector<std::string> kex;
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> host_key;
  std::vector<std::string> compression;

  bool operator==(const SshAlgorithms&) const = default;
};

// The terminal type asked for when a description names none.
inline std::string default_term() { return "xterm-256color"; }

// The initial values here serve descriptions built in code, while the schema below sets those of
// absent JSON keys. The two must agree, above all for term, verify_host_keys and
// shell_integration, whose defaults are not empty or false.
struct NativeSshSpec {
  std::string host;
  uint16_t port = 0;
  std::string user;
  SshAuthMode auth_mode = SshAuthMode::Auto;
  std::vector<std::string> identity_files;
  bool agent_forward = false;
  // Secrets: sent to the server in clear, never shown in debug text.
  std::optional<std::string> password;
  // No map and an empty map are different values: they compare unequal and show as None and
  // Some(0).
  std::optional<std::map<std::string, std::string>> key_passphrases;
  SshProxy proxy;
  // The next description in the jump chain, empty at its end. The box is needed because a struct
  // cannot contain itself by value. A host behind two jumps is three nested descriptions, and
  // copying or comparing the outer one goes through all three.
  Boxed<NativeSshSpec> jump;
  std::vector<SshForwardRule> forwards;
  // In these three an unset value stays distinct from 0, and both survive the trip through JSON.
  std::optional<uint32_t> keepalive_interval_s;
  std::optional<uint32_t> keepalive_count_max;
  std::optional<uint32_t> connect_timeout_s;
  SshAlgorithms algorithms;
  bool x11 = false;
  // The schema calls the same function, so this default has one source.
  std::string term = default_term();
  // True here and in the schema: a description that does not mention the check asks for it, and
  // turning it off takes an explicit false.
  bool verify_host_keys = true;
  bool skip_banner = false;
  bool shell_integration = true;
  bool remote_clipboard_write = false;
  std::vector<std::string> login_script;
  std::optional<std::string> display_name;
  std::optional<std::string> profile_id;

  // Defaulted in ssh_spec.cc, so a new member is compared without further work. It must still be
  // added to the schema by hand, or it is lost on the way to the server.
  bool operator==(const NativeSshSpec&) const;
};

// Debug text of the secrets: whether a password is set, how many passphrases are stored.
void debug_password(DebugFormatter& f, const std::optional<std::string>& password);
// No map gives None; a map with two entries gives Some(2), without its keys or passphrases.
void debug_passphrases(DebugFormatter& f, const std::optional<std::map<std::string, std::string>>& map);

}  // namespace wexo::records

namespace wexo::json {

// PublicKey and KeyboardInteractive are spelled with a hyphen in lower case, so the text cannot be
// had by lower-casing the enumerator's name.
template <>
inline constexpr auto schema<records::SshAuthMode> = enumeration<records::SshAuthMode>(
    "SshAuthMode",
    choice(records::SshAuthMode::Auto, "auto", "Auto"),
    choice(records::SshAuthMode::Gssapi, "gssapi", "Gssapi"),
    choice(records::SshAuthMode::Password, "password", "Password"),
    choice(records::SshAuthMode::PublicKey, "public-key", "PublicKey"),
    choice(records::SshAuthMode::Agent, "agent", "Agent"),
    choice(records::SshAuthMode::KeyboardInteractive, "keyboard-interactive", "KeyboardInteractive"));

// Compiled in ssh_spec_enums.cc, away from the rule that uses it.
template <>
inline constexpr auto schema<records::SshForwardKind> = enumeration<records::SshForwardKind>(
    "SshForwardKind",
    choice(records::SshForwardKind::Local, "local", "Local"),
    choice(records::SshForwardKind::Remote, "remote", "Remote"),
    choice(records::SshForwardKind::Dynamic, "dynamic", "Dynamic"));

// The target may be left out, since a dynamic forward in SSH takes its destination from each
// connection; it then decodes to an empty host and port 0. The kind and the bind end are required.
template <>
inline constexpr auto schema<records::SshForwardRule> = record<records::SshForwardRule>(
    "SshForwardRule",
    field<&records::SshForwardRule::kind>("kind"),
    field<&records::SshForwardRule::bind_host>("bind_host"),
    field<&records::SshForwardRule::bind_port>("bind_port"),
    field<&records::SshForwardRule::target_host>("target_host").defaulted(),
    field<&records::SshForwardRule::target_port>("target_port").defaulted(),
    field<&records::SshForwardRule::description>("description").defaulted(),
    field<&records::SshForwardRule::enabled>("enabled").defaulted_with([] { return true; }));

// Both keys are required: no customary proxy port is filled in.
template <>
inline constexpr auto schema<records::ssh_proxy::Socks> = record<records::ssh_proxy::Socks>(
    "Socks",
    field<&records::ssh_proxy::Socks::host>("host"),
    field<&records::ssh_proxy::Socks::port>("port"));

template <>
inline constexpr auto schema<records::ssh_proxy::Http> = record<records::ssh_proxy::Http>(
    "Http",
    field<&records::ssh_proxy::Http::host>("host"),
    field<&records::ssh_proxy::Http::port>("port"));

// The variants stand in the order of the alternatives of SshProxy. The command is a bare string,
// hence a newtype variant, while the two proxy records bring their own fields.
template <>
inline constexpr auto schema<records::SshProxy> = tagged<records::SshProxy>(
    "SshProxy",
    unit_variant<records::ssh_proxy::None>("none", "None"),
    newtype_variant<std::string>("command", "Command"),
    struct_variant<records::ssh_proxy::Socks>("socks"),
    struct_variant<records::ssh_proxy::Http>("http")).eof_before_tag(EofBeforeTag::Object);

// Each category may be absent by itself, so an object that names only cipher leaves the other four
// lists empty.
template <>
inline constexpr auto schema<records::SshAlgorithms> = record<records::SshAlgorithms>(
    "SshAlgorithms",
    field<&records::SshAlgorithms::kex>("kex").defaulted(),
    field<&records::SshAlgorithms::cipher>("cipher").defaulted(),
    field<&records::SshAlgorithms::mac>("mac").defaulted(),
    field<&records::SshAlgorithms::host_key>("host_key").defaulted(),
    field<&records::SshAlgorithms::compression>("compression").defaulted());

// Only host, port, user and auth_mode are required. The jump is read by this same schema, so every
// description in the chain must have those four too. The debug_with functions change only the
// debug text of the two secrets; their JSON carries the real values, which the server needs to log
// in.
template <>
inline constexpr auto schema<records::NativeSshSpec> = record<records::NativeSshSpec>(
    "NativeSshSpec",
    field<&records::NativeSshSpec::host>("host"),
    field<&records::NativeSshSpec::port>("port"),
    field<&records::NativeSshSpec::user>("user"),
    field<&records::NativeSshSpec::auth_mode>("auth_mode"),
    field<&records::NativeSshSpec::identity_files>("identity_files").defaulted(),
    field<&records::NativeSshSpec::agent_forward>("agent_forward").defaulted(),
    field<&records::NativeSshSpec::password>("password").defaulted().debug_with(records::debug_password),
    field<&records::NativeSshSpec::key_passphrases>("key_passphrases")
        .defaulted()
        .debug_with(records::debug_passphrases),
    field<&records::NativeSshSpec::proxy>("proxy").defaulted(),
    field<&records::NativeSshSpec::jump>("jump").defaulted(),
    field<&records::NativeSshSpec::forwards>("forwards").defaulted(),
    field<&records::NativeSshSpec::keepalive_interval_s>("keepalive_interval_s").defaulted(),
    field<&records::NativeSshSpec::keepalive_count_max>("keepalive_count_max").defaulted(),
    field<&records::NativeSshSpec::connect_timeout_s>("connect_timeout_s").defaulted(),
    field<&records::NativeSshSpec::algorithms>("algorithms").defaulted(),
    field<&records::NativeSshSpec::x11>("x11").defaulted(),
    field<&records::NativeSshSpec::term>("term").defaulted_with(records::default_term),
    field<&records::NativeSshSpec::verify_host_keys>("verify_host_keys").defaulted_with([] { return true; }),
    field<&records::NativeSshSpec::skip_banner>("skip_banner").defaulted(),
    field<&records::NativeSshSpec::shell_integration>("shell_integration").defaulted_with([] { return true; }),
    field<&records::NativeSshSpec::remote_clipboard_write>("remote_clipboard_write").defaulted(),
    field<&records::NativeSshSpec::login_script>("login_script").defaulted(),
    field<&records::NativeSshSpec::display_name>("display_name").defaulted(),
    field<&records::NativeSshSpec::profile_id>("profile_id").defaulted());

}  // namespace wexo::json

// The SOCKS and HTTP records of the proxy are coded only as its variants.
WEXO_JSON_DECLARE(records::SshAuthMode);
// This codec and those of SshAuthMode and SshProxy are compiled in ssh_spec_enums.cc, the other
// three in ssh_spec.cc. Each needs exactly one definition: none fails to link, and two would
// clash.
WEXO_JSON_DECLARE(records::SshForwardKind);
WEXO_JSON_DECLARE(records::SshForwardRule);
WEXO_JSON_DECLARE(records::SshProxy);
WEXO_JSON_DECLARE(records::SshAlgorithms);
WEXO_JSON_DECLARE(records::NativeSshSpec);
