// The server's workspace layout: one machine's workspaces, tabs and split trees, changed by the
// layout requests of the control protocol. Every change yields the layout events that describe it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/machine.h"
#include "protocol/control/control_event.h"
#include "protocol/control/control_reply.h"
#include "protocol/control/control_request.h"

namespace wexo::standin {

// What the layout needs to know about the panes that run: their records as they are now.
using PaneFactsFn = std::function<std::optional<model::PaneRecord>(model::PaneId)>;

// Who asks: the attachment requests need to know which client they come from.
struct Caller {
  std::string token;
  std::string hostname;
};

struct LayoutOutcome {
  protocol::control::ControlReply reply;
  std::vector<protocol::control::ControlEvent> events;
};

// A layout request as the log shows it, for tests that check the fields a verb fills in: exactly
// as asked, but without the SSH secrets a pane seed may carry; compact JSON.
std::string printable_json(const protocol::control::ControlRequest& request);

// The layout requests' answers; none for a request that is not about the layout.
std::optional<LayoutOutcome> apply_layout(const protocol::control::ControlRequest& request, const Caller& caller,
                                          const PaneFactsFn& facts);

}  // namespace wexo::standin
