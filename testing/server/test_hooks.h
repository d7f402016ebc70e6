// Test-only control requests: what tests need this server to do that no client asks of a real
// one — report a coding agent in a pane, push events on demand, make a pane's process report say
// what a test cannot arrange for real (another user's processes, a remote session, an old server
// without a session context), or make a pane's replay report a size no terminal has. No program of this project sends them.
//
// A test sends one as an ordinary CONTROL_REQUEST frame whose request JSON is an object with the
// single key "standin_test", holding one of:
//
//   {"agent": {"pane_id": N, "agent": "Claude", "state": {...AgentSessionState...}}}
//       sets the pane's entry in the agent-states answer (replacing an earlier one) and pushes an
//       agent_status event with the state's JSON to every control client
//   {"clear_agent": N}
//       removes the pane's entry
//   {"push": EVENT, "count": N}
//       pushes the event (its JSON form) N times (1 when "count" is absent) to every control
//       client but the one asking, encoded once, before the answer
//   {"procs": {"pane_id": N, ...}}
//       from then on, each other key ("procs", "ports", "probe", "context") replaces that part of
//       the pane's process reports ("context": null takes the context away); {"pane_id": N} alone
//       gives the real reports back
//   {"end_at_procs": N}
//       the pane's next process request is answered only once the pane has been hung up and has
//       gone, as for any pane that is not there: a pane that ends between a client's look at it
//       and its request
//   {"size": {"pane_id": N, "cols": C, "rows": R}}
//       from then on, every size the pane's replay reports is C by R, whatever size the pane has
//   {"clients": null}
//       answers with the number of control clients past their handshake (a number reply), so
//       that a test can wait until a client is there to be pushed events
//   {"pane_faults": {...}}
//       switches faults of the pane connections on or off (pane_faults.h)
//   {"control_drip": {...}}
//       switches the drip of control answers on or off for later connections (control_drip.h)
//   {"agent_polls": null}
//       answers with the number of agent-states requests served so far (a number reply), so
//       that a test can wait until a client has looked once before changing what it will see
//   {"shape": {"request": NAME, "as": HOW, "head": H, "item": I, "count": N, "tail": T}}
//       from then on, the answers to requests named NAME (a control request such as "Status",
//       or a pane request such as "QueryProcs") involve the text H, then N times I separated by
//       commas, then T (made once, here): HOW "reply" (the default) sends it in place of the
//       answer's JSON; "unasked" sends the answer as it is, after a reply carrying the text
//       under a request id that nobody used; "event" sends the answer after an event carrying
//       the text (control requests only; a pane request's answer is shaped only by "reply").
//       {"shape": {"request": NAME}} alone ends it.
//
// The answer is the unit reply, or an invalid-input error naming what was wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::protocol {
struct PaneProcs;
}  // namespace wexo::protocol
namespace wexo::records {
struct WinSize;
}  // namespace wexo::records
namespace wexo::protocol::control {
struct ControlEvent;
struct ControlReply;
struct PaneAgentState;
}  // namespace wexo::protocol::control

namespace wexo::standin::test_hooks {

// What the control connections lend the test requests.
struct Connections {
  // Sends one event `count` times to every control client but the one asking.
  std::function<void(const protocol::control::ControlEvent&, std::size_t count)> push_others;
  // Sends one event to every control client.
  std::function<void(const protocol::control::ControlEvent&)> broadcast;
  // The number of control clients past their handshake.
  std::function<std::size_t()> count;
};

// The answer to a request whose JSON is `request_json`, or none when it is no test request.
std::optional<protocol::control::ControlReply> serve(std::string_view request_json, const Connections& conns);

// The agent entries that tests have set, in the order they were first set; counts as one poll.
std::vector<protocol::control::PaneAgentState> agent_states();

// True, once, when the pane is to end at its next process request ("end_at_procs").
bool ends_at_procs(std::uint64_t pane);

// Applies the pane's test replacements, if any, to a process report.
void patch_procs(std::uint64_t pane, protocol::PaneProcs& report);

// Applies the pane's test replacement, if any, to a size its replay reports.
void patch_size(std::uint64_t pane, records::WinSize& size);

// What a test asked of the answers to the requests named `name` ("shape"), if anything.
struct Shape {
  enum class As { Reply, Unasked, Event };
  As as = As::Reply;
  std::shared_ptr<const std::string> text;
};
std::optional<Shape> shape_of(std::string_view name);

}  // namespace wexo::standin::test_hooks
