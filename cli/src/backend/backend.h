// The verbs' one way to a server. `RealBackend` (backend/real.h) is the implementation that
// talks to the local server or, with `--machine`, through it to another machine; a unit test may
// put a small fake in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_agent.h"
#include "base/error.h"
#include "protocol/control_event.h"
#include "protocol/control_hello.h"
#include "protocol/control_reply.h"
#include "protocol/control_request.h"
#include "protocol/procs.h"
#include "records/pane_info.h"
#include "records/workspace_id.h"

namespace wexo::cli {

class Backend {
 public:
  virtual ~Backend() = default;

  // One control request with its kind's deadline; the reply, any blob discarded.
  virtual Result<daemon::control::ReplyOk> control(const daemon::control::ControlRequest& request) = 0;
  // The server's answer to this process's hello (no request is sent).
  virtual Result<daemon::control::ControlHelloOk> hello() = 0;
  // A shell in a new pane of workspace `ws`, started in `cwd` (the server's choice without one),
  // left running; the new pane's id.
  virtual Result<std::uint64_t> spawn_shell(const WorkspaceId& ws, const std::optional<std::string>& cwd) = 0;
  // Types `bytes` into the pane, once the server has acknowledged them.
  virtual Result<void> send_input(std::uint64_t pane, std::string_view bytes) = 0;
  // The pane's process report.
  virtual Result<daemon::PaneProcs> procs(std::uint64_t pane) = 0;
  // The server's running panes.
  virtual Result<std::vector<daemon::PaneInfo>> list_panes() = 0;
  // Hangs the pane up.
  virtual Result<void> kill_pane(std::uint64_t pane) = 0;
  // Hands every pushed event to `each`, in arrival order, until `each` fails (that error is
  // returned) or the connection ends (success).
  virtual Result<void> events(const std::function<Result<void>(const daemon::control::ControlEvent&)>& each) = 0;
  // The state of one agent's status hooks on this machine; none when it cannot be known here.
  // Never fails and contacts no server.
  virtual std::optional<agents::HooksState> agent_hooks_state(agents::HookAgent /*agent*/) { return std::nullopt; }
};

}  // namespace wexo::cli
