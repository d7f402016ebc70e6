// A backend that answers the layout and listing verbs' snapshot requests from what a test put in
// it, for the snapshots no stand-in produces. Every other call fails as unsupported.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "cli.h"
#include "model/machine.h"
#include "protocol/control/control_reply.h"
#include "records/pane_info.h"

namespace wexo::cli::testing {

class SnapshotBackend final : public Backend {
 public:
  model::Machine machine;                // the answer to MachineGet
  std::optional<model::Workspace> tree;  // the answer to WorkspaceTree
  std::vector<protocol::control::PaneAgentState> agent_states;  // the answer to AgentStates
  std::vector<records::PaneInfo> running;                     // the server's running panes

  Result<protocol::control::ReplyOk> control(const protocol::control::ControlRequest& request) override;
  Result<protocol::control::ControlHelloOk> hello() override;
  Result<std::uint64_t> spawn_shell(const records::WorkspaceId&, const std::optional<std::string>&) override;
  Result<void> send_input(std::uint64_t, std::string_view) override;
  Result<protocol::PaneProcs> procs(std::uint64_t) override;
  Result<std::vector<records::PaneInfo>> list_panes() override;
  Result<void> kill_pane(std::uint64_t) override;
  Result<std::vector<terminal::CaptureSegment>> capture(std::uint64_t, bool) override;
  Result<ExecResult> exec(std::uint64_t, std::string, std::optional<std::uint64_t>, bool) override;
  Result<std::uint64_t> run_spawn(const std::vector<std::string>&, const std::optional<std::string>&,
                                  const std::optional<records::WorkspaceId>&, bool) override;
  Result<std::optional<std::int32_t>> run_wait() override;
  Result<void> events(const std::function<Result<void>(const protocol::control::ControlEvent&)>&,
                      const std::function<void()>&) override;
};

// The command lines `wexo pane ls` and `wexo ws tree NAME`.
Cli pane_ls_line();
Cli ws_tree_line(std::string name);

}  // namespace wexo::cli::testing
