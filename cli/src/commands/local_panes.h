// The panes of this machine's own server, whatever `--machine` says: `worktree` works on a
// repository on this machine, so the panes it looks at, types into and hangs up are local ones.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wexo::records {
struct PaneInfo;
}  // namespace wexo::records

namespace wexo::cli::local_panes {

// The live panes that report a working directory, in the server's order.
Result<std::vector<records::PaneInfo>> live();
Result<void> send_input(std::uint64_t pane, std::string_view bytes);
Result<void> kill(std::uint64_t pane);

}  // namespace wexo::cli::local_panes
