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

// ---- hand-over ----

// The layout as a hand-over carries it to the successor: the workspaces with their tabs and
// split trees, and what the clients told about the panes they placed.
struct CarriedToken {
  std::string workspace;
  std::string token;
};
struct CarriedLayout {
  model::Machine machine;
  std::vector<model::PaneSeed> seeds;
  // The tokens of the clients attached to workspaces, which the machine's JSON leaves out.
  std::vector<CarriedToken> tokens;
};

// Holds the layout still for a hand-over, for as long as it lives; taken after the panes are
// held (panes.h) and before their table is.
class LayoutHeld {
 public:
  LayoutHeld();
  ~LayoutHeld();
  LayoutHeld(const LayoutHeld&) = delete;
  LayoutHeld& operator=(const LayoutHeld&) = delete;
  CarriedLayout carry() const;
};

// In a successor, before anything is served.
void adopt_layout(CarriedLayout carried);

}  // namespace wexo::standin
