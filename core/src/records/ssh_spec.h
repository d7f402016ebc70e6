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

#include "base/box.h"
#include "base/debug.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::daemon {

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
  bool enabled = true;

  bool operator==(const SshForwardRule&) const = default;
};

namespace ssh_proxy {
struct None : UnitVariant {};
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
struct SshProxy : std::variant<ssh_proxy::None, std::string, ssh_proxy::Socks, ssh_proxy::Http> {
  using variant::variant;
};

// Algorithm preferences per negotiation category, kept in the order given.
struct SshAlgorithms {
  std::vector<std::string> kex;
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> host_key;
  std::vector<std::string> compression;

  bool operator==(const SshAlgorithms&) const = default;
};

// The terminal type asked for when a description names none.
inline std::string default_term() { return "xterm-256color"; }

struct NativeSshSpec {
  std::string host;
  uint16_t port = 0;
  std::string user;
  SshAuthMode auth_mode = SshAuthMode::Auto;
  std::vector<std::string> identity_files;
  bool agent_forward = false;
  // Secrets: sent to the server in clear, never shown in debug text.
  std::optional<std::string> password;
  std::optional<std::map<std::string, std::string>> key_passphrases;
  SshProxy proxy;
  Boxed<NativeSshSpec> jump;
  std::vector<SshForwardRule> forwards;
  std::optional<uint32_t> keepalive_interval_s;
  std::optional<uint32_t> keepalive_count_max;
  std::optional<uint32_t> connect_timeout_s;
  SshAlgorithms algorithms;
  bool x11 = false;
  std::string term = default_term();
  bool verify_host_keys = true;
  bool skip_banner = false;
  bool shell_integration = true;
  bool remote_clipboard_write = false;
  std::vector<std::string> login_script;
  std::optional<std::string> display_name;
  std::optional<std::string> profile_id;

  bool operator==(const NativeSshSpec&) const = default;
};

// Debug text of the secrets: whether a password is set, how many passphrases are stored.
void debug_password(DebugFormatter& f, const std::optional<std::string>& password);
void debug_passphrases(DebugFormatter& f, const std::optional<std::map<std::string, std::string>>& map);

}  // namespace wexo::daemon

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::SshAuthMode> = enumeration<daemon::SshAuthMode>(
    "SshAuthMode",
    choice(daemon::SshAuthMode::Auto, "auto", "Auto"),
    choice(daemon::SshAuthMode::Gssapi, "gssapi", "Gssapi"),
    choice(daemon::SshAuthMode::Password, "password", "Password"),
    choice(daemon::SshAuthMode::PublicKey, "public-key", "PublicKey"),
    choice(daemon::SshAuthMode::Agent, "agent", "Agent"),
    choice(daemon::SshAuthMode::KeyboardInteractive, "keyboard-interactive", "KeyboardInteractive"));

template <>
inline constexpr auto schema<daemon::SshForwardKind> = enumeration<daemon::SshForwardKind>(
    "SshForwardKind",
    choice(daemon::SshForwardKind::Local, "local", "Local"),
    choice(daemon::SshForwardKind::Remote, "remote", "Remote"),
    choice(daemon::SshForwardKind::Dynamic, "dynamic", "Dynamic"));

template <>
inline constexpr auto schema<daemon::SshForwardRule> = record<daemon::SshForwardRule>(
    "SshForwardRule",
    field<&daemon::SshForwardRule::kind>("kind"),
    field<&daemon::SshForwardRule::bind_host>("bind_host"),
    field<&daemon::SshForwardRule::bind_port>("bind_port"),
    field<&daemon::SshForwardRule::target_host>("target_host").defaulted(),
    field<&daemon::SshForwardRule::target_port>("target_port").defaulted(),
    field<&daemon::SshForwardRule::description>("description").defaulted(),
    field<&daemon::SshForwardRule::enabled>("enabled").defaulted_with([] { return true; }));

template <>
inline constexpr auto schema<daemon::ssh_proxy::Socks> = record<daemon::ssh_proxy::Socks>(
    "Socks",
    field<&daemon::ssh_proxy::Socks::host>("host"),
    field<&daemon::ssh_proxy::Socks::port>("port"));

template <>
inline constexpr auto schema<daemon::ssh_proxy::Http> = record<daemon::ssh_proxy::Http>(
    "Http",
    field<&daemon::ssh_proxy::Http::host>("host"),
    field<&daemon::ssh_proxy::Http::port>("port"));

template <>
inline constexpr auto schema<daemon::SshProxy> = tagged<daemon::SshProxy>(
    "SshProxy",
    unit_variant("none", "None"),
    newtype_variant("command", "Command"),
    struct_variant<daemon::ssh_proxy::Socks>("socks"),
    struct_variant<daemon::ssh_proxy::Http>("http")).eof_before_tag(EofBeforeTag::Object);

template <>
inline constexpr auto schema<daemon::SshAlgorithms> = record<daemon::SshAlgorithms>(
    "SshAlgorithms",
    field<&daemon::SshAlgorithms::kex>("kex").defaulted(),
    field<&daemon::SshAlgorithms::cipher>("cipher").defaulted(),
    field<&daemon::SshAlgorithms::mac>("mac").defaulted(),
    field<&daemon::SshAlgorithms::host_key>("host_key").defaulted(),
    field<&daemon::SshAlgorithms::compression>("compression").defaulted());

template <>
inline constexpr auto schema<daemon::NativeSshSpec> = record<daemon::NativeSshSpec>(
    "NativeSshSpec",
    field<&daemon::NativeSshSpec::host>("host"),
    field<&daemon::NativeSshSpec::port>("port"),
    field<&daemon::NativeSshSpec::user>("user"),
    field<&daemon::NativeSshSpec::auth_mode>("auth_mode"),
    field<&daemon::NativeSshSpec::identity_files>("identity_files").defaulted(),
    field<&daemon::NativeSshSpec::agent_forward>("agent_forward").defaulted(),
    field<&daemon::NativeSshSpec::password>("password").defaulted().debug_with(daemon::debug_password),
    field<&daemon::NativeSshSpec::key_passphrases>("key_passphrases")
        .defaulted()
        .debug_with(daemon::debug_passphrases),
    field<&daemon::NativeSshSpec::proxy>("proxy").defaulted(),
    field<&daemon::NativeSshSpec::jump>("jump").defaulted(),
    field<&daemon::NativeSshSpec::forwards>("forwards").defaulted(),
    field<&daemon::NativeSshSpec::keepalive_interval_s>("keepalive_interval_s").defaulted(),
    field<&daemon::NativeSshSpec::keepalive_count_max>("keepalive_count_max").defaulted(),
    field<&daemon::NativeSshSpec::connect_timeout_s>("connect_timeout_s").defaulted(),
    field<&daemon::NativeSshSpec::algorithms>("algorithms").defaulted(),
    field<&daemon::NativeSshSpec::x11>("x11").defaulted(),
    field<&daemon::NativeSshSpec::term>("term").defaulted_with(daemon::default_term),
    field<&daemon::NativeSshSpec::verify_host_keys>("verify_host_keys").defaulted_with([] { return true; }),
    field<&daemon::NativeSshSpec::skip_banner>("skip_banner").defaulted(),
    field<&daemon::NativeSshSpec::shell_integration>("shell_integration").defaulted_with([] { return true; }),
    field<&daemon::NativeSshSpec::remote_clipboard_write>("remote_clipboard_write").defaulted(),
    field<&daemon::NativeSshSpec::login_script>("login_script").defaulted(),
    field<&daemon::NativeSshSpec::display_name>("display_name").defaulted(),
    field<&daemon::NativeSshSpec::profile_id>("profile_id").defaulted());

}  // namespace wexo::json

// The SOCKS and HTTP records of the proxy are coded only as its variants.
WEXO_JSON_DECLARE(daemon::SshAuthMode);
WEXO_JSON_DECLARE(daemon::SshForwardKind);
WEXO_JSON_DECLARE(daemon::SshForwardRule);
WEXO_JSON_DECLARE(daemon::SshProxy);
WEXO_JSON_DECLARE(daemon::SshAlgorithms);
WEXO_JSON_DECLARE(daemon::NativeSshSpec);
