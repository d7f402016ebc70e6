// A saved SSH connection as kept in "servers.json". This program stores, decodes, compares and
// writes profiles; the programs that connect with them give the fields their meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "core/keychain.h"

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
