// The backend of one `wexo` process: nothing is connected until a verb needs it; the control
// connection is then opened once and kept. With `--machine` every connection travels through the
// local server to one of the machine links it holds; the client never dials a machine itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"

namespace wexo {
namespace clients {
class ControlConnection;
class PaneClient;
}  // namespace clients
namespace protocol {
struct RouteTarget;
}  // namespace protocol
namespace protocol::control {
struct ControlHello;
struct RouteInfo;
}  // namespace protocol::control
}  // namespace wexo

namespace wexo::cli {

// The context of every failure to reach the local server.
inline constexpr std::string_view kUnreachable =
    "could not reach the wexo server on this machine — `wexo server start` brings one up";

// The pane-protocol client of this machine's server, whose failures to connect carry kUnreachable.
clients::PaneClient local_pane_client();

// The one link of `links` that `name` picks (its full key, or the host of its first hop), if it is
// up, pointing into `links`; the errors are the user's messages.
Result<const protocol::control::RouteInfo*> pick_link(std::string_view name,
                                                      const std::vector<protocol::control::RouteInfo>& links);

class RealBackend final : public Backend {
 public:
  explicit RealBackend(std::optional<std::string> machine) : machine_(std::move(machine)) {}

  // The hello of every control connection of this process.
  static protocol::control::ControlHello hello_msg();

  Result<protocol::control::ReplyOk> control(const protocol::control::ControlRequest& request) override;
  Result<protocol::control::ControlHelloOk> hello() override;
  Result<void> events(const std::function<Result<void>(const protocol::control::ControlEvent&)>& each,
                      const std::function<void()>& caught_up) override;
  Result<std::uint64_t> spawn_shell(const records::WorkspaceId& ws, const std::optional<std::string>& cwd) override;
  Result<void> send_input(std::uint64_t pane, std::string_view bytes) override;
  Result<protocol::PaneProcs> procs(std::uint64_t pane) override;
  Result<std::vector<records::PaneInfo>> list_panes() override;
  std::optional<bool> pane_runs(std::uint64_t pane, Deadline deadline) override;
  Result<void> kill_pane(std::uint64_t pane) override;
  Result<std::vector<terminal::CaptureSegment>> capture(std::uint64_t pane, bool scrollback) override;
  Result<ExecResult> exec(std::uint64_t pane, std::string line, std::optional<std::uint64_t> timeout,
                          bool inside) override;
  Result<std::uint64_t> run_spawn(const std::vector<std::string>& cmd, const std::optional<std::string>& cwd,
                                  const std::optional<records::WorkspaceId>& ws, bool keep) override;
  Result<std::optional<std::int32_t>> run_wait() override;
  std::optional<agents::HooksState> agent_hooks_state(agents::HookAgent agent) override;

  // The route to `--machine` (none for this machine), resolved once.
  Result<std::optional<protocol::RouteTarget>> route();
  // The full key of the link that `--machine` resolves to (none for this machine): one name for
  // the machine, whichever of its names was typed.
  Result<std::optional<std::string>> link_key();
  // The control connection, opened on first use. It drops the events the server pushes, unless
  // `events` opens it.
  Result<const clients::ControlConnection*> control_client();
  // The pane-protocol client, built on first use; it holds no connection of its own.
  Result<const clients::PaneClient*> pane_client();

 private:
  // What the control side (real.cc) and the pane side (real_io.cc) keep, each defined in its own
  // file so that neither the verbs nor the other side pay for the other's client headers.
  struct ControlSide;
  struct PaneSide;
  struct Drop {
    void operator()(ControlSide* side) const;
    void operator()(PaneSide* side) const;
  };
  ControlSide& control_side();
  PaneSide& pane_side();

  std::optional<std::string> machine_;
  std::unique_ptr<ControlSide, Drop> control_;
  std::unique_ptr<PaneSide, Drop> panes_;
};

}  // namespace wexo::cli
