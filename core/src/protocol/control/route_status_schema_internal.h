// The record schemas of protocol/control/route_status.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/control/route_status.h"

namespace wexo::json {

template <>
inline constexpr auto schema<protocol::control::ServerStatus> = record<protocol::control::ServerStatus>(
    "ServerStatus", field<&protocol::control::ServerStatus::pid>("pid"),
    field<&protocol::control::ServerStatus::uptime_secs>("uptime_secs"),
    field<&protocol::control::ServerStatus::panes>("panes"),
    field<&protocol::control::ServerStatus::control_version>("control_version"),
    field<&protocol::control::ServerStatus::protocol_version>("protocol_version"),
    field<&protocol::control::ServerStatus::build>("build").defaulted(),
    field<&protocol::control::ServerStatus::socket>("socket").defaulted());

template <>
inline constexpr auto schema<protocol::control::RouteInfo> = record<protocol::control::RouteInfo>(
    "RouteInfo", field<&protocol::control::RouteInfo::key>("key"), field<&protocol::control::RouteInfo::kind>("kind"),
    field<&protocol::control::RouteInfo::connected>("connected"));

}  // namespace wexo::json
