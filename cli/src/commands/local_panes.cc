/*
 * Forwards listing, typing and killing to the client for this machine's own server, with no
 * session or machine argument that could redirect them.
 */
#include "commands/local_panes.h"

#include <utility>

#include "backend/real.h"
#include "clients/pane_client.h"
#include "records/pane_info.h"

namespace wexo::cli::local_panes {

Result<std::vector<records::PaneInfo>> live() {
  std::vector<records::PaneInfo> out;
  // Exited panes and those without a directory are left out.
  for (auto& p : WEXO_TRY(local_pane_client().list()))
    if (p.alive && p.cwd) out.push_back(std::move(p));
  return out;
}

Result<void> send_input(std::uint64_t pane, std::string_view bytes) {
  return local_pane_client().send_input(pane, bytes);
}

Result<void> kill(std::uint64_t pane) { return local_pane_client().kill(pane); }

}  // namespace wexo::cli::local_panes
