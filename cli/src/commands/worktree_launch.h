// How `wexo worktree new` starts work in the worktree it made: the agent's launch line as the
// settings have it, and the tab that holds the worktree's shell. Apart from the verb so that the
// verb's file needs neither the settings nor the control requests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/backend.h"
#include "base/error.h"
#include "records/cli_agent.h"
#include "records/model_ids.h"

namespace wexo::cli::worktree {

// The agent's launch command, with the task as its first message when it takes one.
std::string agent_command(records::CLIAgent agent, std::string_view task);
// Refuses a task that the agent would take for one of its options rather than its first message.
Result<void> check_task(records::CLIAgent agent, std::string_view task);
// A new tab in workspace `ws` around the running pane, which started in `cwd`, named `name`.
Result<records::TabId> open_tab(Backend& backend, const records::WorkspaceId& ws, std::uint64_t pane, const std::string& cwd,
                              const std::string& name);

}  // namespace wexo::cli::worktree
