#include "commands/worktree_launch.h"

#include <utility>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/unicode.h"
#include "commands/replies.h"
#include "host/worktree/setup.h"
#include "model/tab.h"
#include "output_writer.h"
#include "protocol/control/control_request.h"
#include "settings/config.h"
#include "settings/config_dir.h"

namespace wexo::cli::worktree {

std::string agent_command(records::CLIAgent agent, std::string_view task) {
  // A settings file that could not be used costs the launch commands it holds: its warnings are
  // the user's to see, and this program keeps no log.
  settings::GatheredWarnings gathered;
  const auto config = settings::Config::load_with_outcome().first;
  // A warning may quote the file's own text: one line, its controls escaped, and never megabytes.
  const auto warnings = gathered.take();
  for (const std::string& warning : warnings.kept) stdio::err("wexo: warning: " + quote_line(warning) + "\n");
  if (warnings.more != 0)
    stdio::err(fmt::format("wexo: warning: {} more warnings about the settings are not shown\n", warnings.more));
  return host::worktree::agent_line(agent, task, config.agent_launch);
}

Result<void> check_task(records::CLIAgent agent, std::string_view task) {
  const std::string_view trimmed = unicode::trim(task);
  if (trimmed.starts_with('-') && records::prompt_args(agent, trimmed))
    return fail(ErrorKind::InvalidInput,
                "the task begins with \"-\"; the agent would take it for an option, so it is refused");
  return {};
}

Result<records::TabId> open_tab(Backend& backend, const records::WorkspaceId& ws, std::uint64_t pane, const std::string& cwd,
                              const std::string& name) {
  namespace ctl = protocol::control;
  model::PaneSeed seed;
  seed.pane = pane;
  seed.cwd = cwd;
  const records::TabId tab_id =
      WEXO_TRY(commands::request_tab(
                   backend, ctl::ControlRequest{ctl::request::TabCreate{ws, std::nullopt, std::move(seed), std::nullopt}}))
          .id;
  WEXO_TRY_VOID(commands::send(backend, ctl::ControlRequest{ctl::request::TabRename{ws, tab_id, name}}));
  return tab_id;
}

}  // namespace wexo::cli::worktree
