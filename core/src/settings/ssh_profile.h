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

namespace wexo::settings {

// One end of a forward, or a proxy's address. A JSON record `{"host":"a"}` gives host "a" with
// port 0, the same as setting only the host on a default object.
struct HostPort {
  std::string host;
  uint16_t port = 0;

  // Hosts compare as exact text, so "Box" and "box" are different ends.
  bool operator==(const HostPort&) const = default;
};

// A new kind also needs its own choice in the schema below.
enum class ForwardKind : uint8_t { Local, Remote, Dynamic };

struct ForwardRule {
  ForwardKind kind = ForwardKind::Local;
  HostPort bind;
  HostPort target;  // carried by dynamic forwards too
  std::string description;
  // The default is repeated in the schema's `defaulted_with`. Change both together, or a rule
  // built in code and one read without the key would differ.
  bool enabled = true;

  // The target counts for every kind, so two dynamic rules that differ only in their target are
  // unequal.
  bool operator==(const ForwardRule&) const = default;
};

// Auto comes first and so has the value zero, which makes a value-initialized mode Auto.
enum class AuthMode : uint8_t { Auto, Gssapi, Password, PublicKey, Agent, KeyboardInteractive };

// Algorithm preference lists per negotiation category, in the order given.
struct Algorithms {
  std::vector<std::string> kex;
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> hostkey;
  std::vector<std::string> compression;

  // Order counts as well as content: a list {"a", "b"} is not equal to {"b", "a"}.
  bool operator==(const Algorithms&) const = default;
};

// Each member has a default, so an empty profile can be built and filled in field by field.
struct SshProfile {
  // Each default construction draws a fresh id, but copying a profile copies its id. A duplicate
  // meant to stand beside the original needs a new one assigned.
  Uuid id = Uuid::new_v4();
  std::string name;
  std::optional<std::string> group;
  std::string host;
  // SSH's standard port, repeated in the schema for records without the key.
  uint16_t port = 22;
  std::string user;
  // Only an id is held, so a missing profile or a circular chain can be expressed; code that
  // follows it has to look the id up and stop at a repeat.
  std::optional<Uuid> jump_host;  // the id of another profile to connect through
  std::optional<std::string> proxy_command;
  // This, the HTTP proxy and the proxy command are independent, and the type allows several to be
  // set at once without ranking them.
  std::optional<HostPort> socks_proxy;
  std::optional<HostPort> http_proxy;
  AuthMode auth = AuthMode::Auto;
  std::vector<std::string> identity_files;
  bool agent_forward = false;
  std::optional<CredentialRef> credential_ref;
  std::vector<ForwardRule> forwards;
  // Unset and 0 are distinct here and in the two fields below: unset is written as null, 0 as a
  // number.
  std::optional<uint32_t> keepalive_interval_s;
  std::optional<uint32_t> keepalive_count_max;
  std::optional<uint32_t> connect_timeout_s;
  // Three states: unset, true and false. A bare `if (warn_on_close)` asks only whether a value is
  // present and passes for a stored false.
  std::optional<bool> warn_on_close;
  bool skip_banner = false;
  bool shell_integration = true;
  bool remote_clipboard_write = false;
  std::vector<std::string> login_scripts;
  bool x11 = false;
  Algorithms algorithms;
  // Three states again, so read the value itself and handle unset separately.
  std::optional<bool> verify_host_keys;

  // The id takes part, so two profiles with identical settings but separate ids are unequal.
  bool operator==(const SshProfile&) const = default;
};

}  // namespace wexo::settings

namespace wexo::json {

// Each schema stands ahead of the records that contain its type and of the macros below, since a
// specialization must be declared before its first use. The strings are the keys in the file: a
// member can be renamed freely, but a changed string leaves values saved under the old key unread.
template <>
inline constexpr auto schema<settings::HostPort> = record<settings::HostPort>(
    "HostPort", field<&settings::HostPort::host>("host").defaulted(), field<&settings::HostPort::port>("port").defaulted());

template <>
inline constexpr auto schema<settings::ForwardKind> =
    enumeration<settings::ForwardKind>("ForwardKind", choice(settings::ForwardKind::Local, "local", "Local"),
                                   choice(settings::ForwardKind::Remote, "remote", "Remote"),
                                   choice(settings::ForwardKind::Dynamic, "dynamic", "Dynamic"));

// An empty record becomes an enabled local forward with both ends at host "" and port 0 and no
// description.
template <>
inline constexpr auto schema<settings::ForwardRule> =
    record<settings::ForwardRule>("ForwardRule", field<&settings::ForwardRule::kind>("kind").defaulted(),
                              field<&settings::ForwardRule::bind>("bind").defaulted(),
                              field<&settings::ForwardRule::target>("target").defaulted(),
                              field<&settings::ForwardRule::description>("description").defaulted(),
                              field<&settings::ForwardRule::enabled>("enabled").defaulted_with([] { return true; }));

// The file names are spelled out rather than derived from the enumerators, as "public-key" for
// PublicKey shows.
template <>
inline constexpr auto schema<settings::AuthMode> = enumeration<settings::AuthMode>(
    "AuthMode", choice(settings::AuthMode::Auto, "auto", "Auto"), choice(settings::AuthMode::Gssapi, "gssapi", "Gssapi"),
    choice(settings::AuthMode::Password, "password", "Password"),
    choice(settings::AuthMode::PublicKey, "public-key", "PublicKey"), choice(settings::AuthMode::Agent, "agent", "Agent"),
    choice(settings::AuthMode::KeyboardInteractive, "keyboard-interactive", "KeyboardInteractive"));

// The lists default separately: a record holding only "mac" keeps that list and leaves the other
// four empty.
template <>
inline constexpr auto schema<settings::Algorithms> =
    record<settings::Algorithms>("Algorithms", field<&settings::Algorithms::kex>("kex").defaulted(),
                             field<&settings::Algorithms::cipher>("cipher").defaulted(),
                             field<&settings::Algorithms::mac>("mac").defaulted(),
                             field<&settings::Algorithms::hostkey>("hostkey").defaulted(),
                             field<&settings::Algorithms::compression>("compression").defaulted());

// Every key may be absent; every key is written, absent optional values as null.
template <>
inline constexpr auto schema<settings::SshProfile> = record<settings::SshProfile>(
    "SshProfile", field<&settings::SshProfile::id>("id").defaulted_with([] { return Uuid::new_v4(); }),
    field<&settings::SshProfile::name>("name").defaulted(), field<&settings::SshProfile::group>("group").defaulted(),
    field<&settings::SshProfile::host>("host").defaulted(),
    field<&settings::SshProfile::port>("port").defaulted_with([] { return uint16_t{22}; }),
    field<&settings::SshProfile::user>("user").defaulted(),
    field<&settings::SshProfile::jump_host>("jump_host").defaulted(),
    field<&settings::SshProfile::proxy_command>("proxy_command").defaulted(),
    field<&settings::SshProfile::socks_proxy>("socks_proxy").defaulted(),
    field<&settings::SshProfile::http_proxy>("http_proxy").defaulted(),
    field<&settings::SshProfile::auth>("auth").defaulted(),
    field<&settings::SshProfile::identity_files>("identity_files").defaulted(),
    field<&settings::SshProfile::agent_forward>("agent_forward").defaulted(),
    field<&settings::SshProfile::credential_ref>("credential_ref").defaulted(),
    field<&settings::SshProfile::forwards>("forwards").defaulted(),
    field<&settings::SshProfile::keepalive_interval_s>("keepalive_interval_s").defaulted(),
    field<&settings::SshProfile::keepalive_count_max>("keepalive_count_max").defaulted(),
    field<&settings::SshProfile::connect_timeout_s>("connect_timeout_s").defaulted(),
    field<&settings::SshProfile::warn_on_close>("warn_on_close").defaulted(),
    field<&settings::SshProfile::skip_banner>("skip_banner").defaulted(),
    field<&settings::SshProfile::shell_integration>("shell_integration").defaulted_with([] { return true; }),
    field<&settings::SshProfile::remote_clipboard_write>("remote_clipboard_write").defaulted(),
    field<&settings::SshProfile::login_scripts>("login_scripts").defaulted(),
    field<&settings::SshProfile::x11>("x11").defaulted(), field<&settings::SshProfile::algorithms>("algorithms").defaulted(),
    field<&settings::SshProfile::verify_host_keys>("verify_host_keys").defaulted());

}  // namespace wexo::json

// Each line here is paired with a define line in the source file, so a new type needs both.
WEXO_JSON_DECLARE(settings::HostPort);
// Passes the same value that `ForwardRule::kind` starts with; keep the two alike.
WEXO_LENIENT_ENUM_DECLARE(settings::ForwardKind, settings::ForwardKind::Local);
WEXO_JSON_DECLARE(settings::ForwardRule);
// Auto matches the initializer of `SshProfile::auth` in the same way.
WEXO_LENIENT_ENUM_DECLARE(settings::AuthMode, settings::AuthMode::Auto);
WEXO_JSON_DECLARE(settings::Algorithms);
WEXO_JSON_DECLARE(settings::SshProfile);
