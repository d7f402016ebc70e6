// What the server reports about one pane, and what the client tells it about a pane it places.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/agents/cli_agent.h"
#include "core/model/pane_node.h"
#include "daemon/shell_spec.h"
#include "daemon/ssh_spec.h"

namespace wexo::model {

struct AgentFacts {
  core::CLIAgent agent = core::CLIAgent::Claude;
  std::optional<std::string> session_id;
  std::optional<std::vector<std::string>> launch_argv;
  std::optional<core::AgentStatus> status;

  bool operator==(const AgentFacts&) const = default;
};

struct PaneRecord {
  PaneId id = 0;
  std::optional<std::string> cwd;
  std::string title;
  std::optional<std::string> osc_title;  // set by the program through an OSC sequence
  daemon::Boxed<daemon::NativeSshSpec> ssh_spec;
  std::optional<AgentFacts> agent;
  std::optional<daemon::ShellSpec> shell;
  bool live = false;  // the pane's process still runs

  bool operator==(const PaneRecord&) const = default;
};

// Sent inside layout requests; never read.
struct PaneSeed {
  PaneId pane = 0;
  std::optional<std::string> cwd;
  daemon::Boxed<daemon::NativeSshSpec> ssh_spec;
  std::optional<AgentFacts> agent;
  std::optional<daemon::ShellSpec> shell;

  bool operator==(const PaneSeed&) const = default;
};

}  // namespace wexo::model
