// The record schemas of protocol/route_status.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/route_status.h"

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
