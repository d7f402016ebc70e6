// The stand-in's links to other machines. A test plays "another machine" with a second stand-in
// in its own configuration directory and lists it in this server's "standin-links.json":
//
//   [{"key": "me@box:22", "kind": "ssh", "connected": true, "config_dir": "/tmp/…"}]
//
// The file is read at every request, so a test may change it while the server runs. A route
// request for an SSH target whose user@host:port is a connected link's key is acknowledged and
// then relayed, byte for byte, to the far stand-in's control or pane socket; a link with a
// "rate" (bytes a second) relays no faster than that each way, as a slow network would.
#pragma once

#include <string_view>
#include <vector>

#include "protocol/control/route_status.h"
#include "server.h"

namespace wexo::standin::links {

inline constexpr std::string_view kFile = "standin-links.json";

// The links as the routes reply lists them (none when the file is absent or unreadable).
std::vector<protocol::control::RouteInfo> routes();

// Serves one route request on a pane connection: a refusal, or the acknowledgement and then the
// relay until either side closes. The connection is done afterwards.
void serve_route(Peer& peer, std::string_view payload);

}  // namespace wexo::standin::links
