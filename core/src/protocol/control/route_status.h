// What the local server reports about the links it holds to other machines (the `routes` reply),
// and how a link is turned back into a route target; what it reports about itself (the `status`
// reply) is in protocol/control/server_status.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/flat_variant_ops.h"
#include "base/error.h"
#include "json/declare.h"
#include "protocol/route/route.h"
#include "protocol/control/server_status.h"

namespace wexo::protocol::control {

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
  // The SSH target that reaches this machine, rebuilt from the key. Fails with Unsupported for a
  // link of another kind or a jump chain, and with InvalidData for a key of another shape.
  Result<RouteTarget> target() const;
};

}  // namespace wexo::protocol::control

WEXO_JSON_DECLARE(protocol::control::RouteInfo);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::control::RouteInfo>);
WEXO_FLAT_VARIANT_ALTERNATIVE(std::vector<wexo::protocol::control::RouteInfo>);
