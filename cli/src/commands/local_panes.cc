#include "commands/local_panes.h"

#include <optional>
#include <utility>

#include "clients/pane_client.h"
#include "records/pane_info.h"
#include "records/workspace_id.h"

namespace wexo::cli::local_panes {

Result<std::vector<daemon::PaneInfo>> live() {
  std::vector<daemon::PaneInfo> out;
  for (auto& p : WEXO_TRY(daemon::PaneClient::local().list()))
    if (p.alive && p.cwd) out.push_back(std::move(p));
  return out;
}

Result<std::uint64_t> spawn_shell(const core::WorkspaceId& ws, const std::string& cwd) {
  const std::string owner = ws.to_string();
  auto session = daemon::PaneClient::local().spawn({cwd, {80, 24, 0, 0}, std::nullopt, owner, owner});
  if (!session) return fail(std::move(session.error()).context("spawning a shell"));
  const std::uint64_t id = session->pane_id();
  (void)std::move(*session).detach();
  return id;
}

Result<void> send_input(std::uint64_t pane, std::string_view bytes) {
  return daemon::PaneClient::local().send_input(pane, bytes);
}

Result<void> kill(std::uint64_t pane) { return daemon::PaneClient::local().kill(pane); }

}  // namespace wexo::cli::local_panes
