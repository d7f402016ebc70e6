// What the local server reports about itself (the `status` reply) and about the links it holds to
// other machines (the `routes` reply), and how a link is turned back into a route target.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/declare.h"
#include "json/schema.h"
#include "protocol/route.h"

namespace wexo::daemon::control {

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

// One link of the local server. The key names the machine: hops separated by "|", an SSH hop
// written user@host:port.
struct RouteInfo {
  std::string key;
  std::string kind;
  bool connected = false;

  bool operator==(const RouteInfo&) const = default;

  // The host of the key's first hop: after its first "@", up to the next "@", cut at the first
  // ":". None when the first hop has no "@"; may be empty.
  std::optional<std::string> host() const;
  // The SSH target that reaches this machine, rebuilt from the key; the error is a message for
  // the user (not an SSH link, a jump chain, a key of another shape).
  std::expected<RouteTarget, std::string> target() const;
};

}  // namespace wexo::daemon::control

namespace wexo::json {

template <>
inline constexpr auto schema<daemon::control::ServerStatus> = record<daemon::control::ServerStatus>(
    "ServerStatus", field<&daemon::control::ServerStatus::pid>("pid"),
    field<&daemon::control::ServerStatus::uptime_secs>("uptime_secs"),
    field<&daemon::control::ServerStatus::panes>("panes"),
    field<&daemon::control::ServerStatus::control_version>("control_version"),
    field<&daemon::control::ServerStatus::protocol_version>("protocol_version"),
    field<&daemon::control::ServerStatus::build>("build").defaulted(),
    field<&daemon::control::ServerStatus::socket>("socket").defaulted());

template <>
inline constexpr auto schema<daemon::control::RouteInfo> = record<daemon::control::RouteInfo>(
    "RouteInfo", field<&daemon::control::RouteInfo::key>("key"), field<&daemon::control::RouteInfo::kind>("kind"),
    field<&daemon::control::RouteInfo::connected>("connected"));

}  // namespace wexo::json

WEXO_JSON_DECLARE(daemon::control::ServerStatus);
WEXO_JSON_DECLARE(daemon::control::RouteInfo);
