// A saved SSH connection as kept in "servers.json". This program stores, decodes, compares and
// writes profiles; the programs that connect with them give the fields their meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "json/declare.h"
#include "json/schema.h"
#include "settings/keychain.h"
#include "settings/lenient.h"

namespace wexo::core {

struct HostPort {
  std::string host;
  uint16_t port = 0;

  bool operator==(const HostPort&) const = default;
};

enum class ForwardKind : uint8_t { Local, Remote, Dynamic };

struct ForwardRule {
  ForwardKind kind = ForwardKind::Local;
  HostPort bind;
  HostPort target;  // carried by dynamic forwards too
  std::string description;
  bool enabled = true;

  bool operator==(const ForwardRule&) const = default;
};

enum class AuthMode : uint8_t { Auto, Gssapi, Password, PublicKey, Agent, KeyboardInteractive };

// Algorithm preference lists per negotiation category, in the order given.
struct Algorithms {
  std::vector<std::string> kex;
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> hostkey;
  std::vector<std::string> compression;

  bool operator==(const Algorithms&) const = default;
};

struct SshProfile {
  Uuid id = Uuid::new_v4();
  std::string name;
  std::optional<std::string> group;
  std::string host;
  uint16_t port = 22;
  std::string user;
  std::optional<Uuid> jump_host;  // the id of another profile to connect through
  std::optional<std::string> proxy_command;
  std::optional<HostPort> socks_proxy;
  std::optional<HostPort> http_proxy;
  AuthMode auth = AuthMode::Auto;
  std::vector<std::string> identity_files;
  bool agent_forward = false;
  std::optional<CredentialRef> credential_ref;
  std::vector<ForwardRule> forwards;
  std::optional<uint32_t> keepalive_interval_s;
  std::optional<uint32_t> keepalive_count_max;
  std::optional<uint32_t> connect_timeout_s;
  std::optional<bool> warn_on_close;
  bool skip_banner = false;
  bool shell_integration = true;
  bool remote_clipboard_write = false;
  std::vector<std::string> login_scripts;
  bool x11 = false;
  Algorithms algorithms;
  std::optional<bool> verify_host_keys;

  bool operator==(const SshProfile&) const = default;
};

}  // namespace wexo::core

namespace wexo::json {

template <>
inline constexpr auto schema<core::HostPort> = record<core::HostPort>(
    "HostPort", field<&core::HostPort::host>("host").defaulted(), field<&core::HostPort::port>("port").defaulted());

template <>
inline constexpr auto schema<core::ForwardKind> =
    enumeration<core::ForwardKind>("ForwardKind", choice(core::ForwardKind::Local, "local", "Local"),
                                   choice(core::ForwardKind::Remote, "remote", "Remote"),
                                   choice(core::ForwardKind::Dynamic, "dynamic", "Dynamic"));

template <>
inline constexpr auto schema<core::ForwardRule> =
    record<core::ForwardRule>("ForwardRule", field<&core::ForwardRule::kind>("kind").defaulted(),
                              field<&core::ForwardRule::bind>("bind").defaulted(),
                              field<&core::ForwardRule::target>("target").defaulted(),
                              field<&core::ForwardRule::description>("description").defaulted(),
                              field<&core::ForwardRule::enabled>("enabled").defaulted_with([] { return true; }));

template <>
inline constexpr auto schema<core::AuthMode> = enumeration<core::AuthMode>(
    "AuthMode", choice(core::AuthMode::Auto, "auto", "Auto"), choice(core::AuthMode::Gssapi, "gssapi", "Gssapi"),
    choice(core::AuthMode::Password, "password", "Password"),
    choice(core::AuthMode::PublicKey, "public-key", "PublicKey"), choice(core::AuthMode::Agent, "agent", "Agent"),
    choice(core::AuthMode::KeyboardInteractive, "keyboard-interactive", "KeyboardInteractive"));

template <>
inline constexpr auto schema<core::Algorithms> =
    record<core::Algorithms>("Algorithms", field<&core::Algorithms::kex>("kex").defaulted(),
                             field<&core::Algorithms::cipher>("cipher").defaulted(),
                             field<&core::Algorithms::mac>("mac").defaulted(),
                             field<&core::Algorithms::hostkey>("hostkey").defaulted(),
                             field<&core::Algorithms::compression>("compression").defaulted());

// Every key may be absent; every key is written, absent optional values as null.
template <>
inline constexpr auto schema<core::SshProfile> = record<core::SshProfile>(
    "SshProfile", field<&core::SshProfile::id>("id").defaulted_with([] { return Uuid::new_v4(); }),
    field<&core::SshProfile::name>("name").defaulted(), field<&core::SshProfile::group>("group").defaulted(),
    field<&core::SshProfile::host>("host").defaulted(),
    field<&core::SshProfile::port>("port").defaulted_with([] { return uint16_t{22}; }),
    field<&core::SshProfile::user>("user").defaulted(),
    field<&core::SshProfile::jump_host>("jump_host").defaulted(),
    field<&core::SshProfile::proxy_command>("proxy_command").defaulted(),
    field<&core::SshProfile::socks_proxy>("socks_proxy").defaulted(),
    field<&core::SshProfile::http_proxy>("http_proxy").defaulted(),
    field<&core::SshProfile::auth>("auth").defaulted(),
    field<&core::SshProfile::identity_files>("identity_files").defaulted(),
    field<&core::SshProfile::agent_forward>("agent_forward").defaulted(),
    field<&core::SshProfile::credential_ref>("credential_ref").defaulted(),
    field<&core::SshProfile::forwards>("forwards").defaulted(),
    field<&core::SshProfile::keepalive_interval_s>("keepalive_interval_s").defaulted(),
    field<&core::SshProfile::keepalive_count_max>("keepalive_count_max").defaulted(),
    field<&core::SshProfile::connect_timeout_s>("connect_timeout_s").defaulted(),
    field<&core::SshProfile::warn_on_close>("warn_on_close").defaulted(),
    field<&core::SshProfile::skip_banner>("skip_banner").defaulted(),
    field<&core::SshProfile::shell_integration>("shell_integration").defaulted_with([] { return true; }),
    field<&core::SshProfile::remote_clipboard_write>("remote_clipboard_write").defaulted(),
    field<&core::SshProfile::login_scripts>("login_scripts").defaulted(),
    field<&core::SshProfile::x11>("x11").defaulted(), field<&core::SshProfile::algorithms>("algorithms").defaulted(),
    field<&core::SshProfile::verify_host_keys>("verify_host_keys").defaulted());

}  // namespace wexo::json

WEXO_JSON_DECLARE(core::HostPort);
WEXO_LENIENT_ENUM_DECLARE(core::ForwardKind, core::ForwardKind::Local);
WEXO_JSON_DECLARE(core::ForwardRule);
WEXO_LENIENT_ENUM_DECLARE(core::AuthMode, core::AuthMode::Auto);
WEXO_JSON_DECLARE(core::Algorithms);
WEXO_JSON_DECLARE(core::SshProfile);
