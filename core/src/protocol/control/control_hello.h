// The two records that open a control connection: the client's hello and the server's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.h"
#include "json/schema.h"

namespace wexo::protocol::control {

// The control-protocol version this build speaks; a server speaking another is refused.
inline constexpr std::uint32_t kControlVersion = 12;

// One character, carried in JSON as a string that holds exactly that character.
struct Separator {
  char32_t value = U'/';
  bool operator==(const Separator&) const = default;
};

struct ControlHello {
  std::uint32_t control_version = kControlVersion;
  std::optional<std::string> workspace;
  std::string client_token;
  std::string client_hostname;
  bool gui = false;
  bool operator==(const ControlHello&) const = default;
};

// `control_version` is compared by the handshake; `protocol_version` (the server's pane
// protocol) and `build` are only reported; the rest is carried for the record's users.
struct ControlHelloOk {
  std::uint32_t control_version = 0;
  std::uint32_t protocol_version = 0;
  std::string build;
  Separator separator;
  std::string home;
  std::vector<std::string> features;
  std::string instance;
  bool operator==(const ControlHelloOk&) const = default;
};

}  // namespace wexo::protocol::control

WEXO_JSON_DECLARE(protocol::control::Separator);
WEXO_JSON_DECLARE(protocol::control::ControlHello);
WEXO_JSON_DECLARE(protocol::control::ControlHelloOk);
