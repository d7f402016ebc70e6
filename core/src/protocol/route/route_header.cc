// The codec of the route request and of what it names (the target, the channel, the action),
// compiled apart from the prompts' and replies' (route.cc) so that neither file is long to
// compile.
#include "json/record.h"
#include "protocol/route/route.h"
#include "protocol/route/route_schema_internal.h"

WEXO_JSON_DEFINE(protocol::RouteTarget);
WEXO_JSON_DEFINE(protocol::RouteChannel);
WEXO_JSON_DEFINE(protocol::RouteAction);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::protocol::RouteAction>);
WEXO_JSON_DEFINE(protocol::RouteHeader);
