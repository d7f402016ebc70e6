// What the local server reports about itself: the `status` reply. Kept apart from the links'
// records so that a user of this one record parses nothing else (its codec lives in
// route_status.cc).
#pragma once

#include <cstdint>
#include <string>

#include "json/declare.h"

namespace wexo::protocol::control {

struct ServerStatus {
  std::uint32_t pid = 0;
  std::uint64_t uptime_secs = 0;
  std::uint64_t panes = 0;
  std::uint32_t control_version = 0;
  std::uint32_t protocol_version = 0;
  std::string build;
  std::string socket;

  bool operator==(const ServerStatus&) const = default;
};

}  // namespace wexo::protocol::control

WEXO_JSON_DECLARE(protocol::control::ServerStatus);
