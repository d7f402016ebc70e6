#include "commands/local_panes.h"

#include <utility>

#include "clients/pane_client.h"
#include "records/pane_info.h"

namespace wexo::cli::local_panes {

Result<std::vector<records::PaneInfo>> live() {
  std::vector<records::PaneInfo> out;
  for (auto& p : WEXO_TRY(clients::PaneClient::local().list()))
    if (p.alive && p.cwd) out.push_back(std::move(p));
  return out;
}

Result<void> send_input(std::uint64_t pane, std::string_view bytes) {
  return clients::PaneClient::local().send_input(pane, bytes);
}

Result<void> kill(std::uint64_t pane) { return clients::PaneClient::local().kill(pane); }

}  // namespace wexo::cli::local_panes
