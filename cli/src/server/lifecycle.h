// Starting, stopping, restarting and reading the log of this machine's `wexo-server`. The server
// counts as running when it answers a version request on its pane socket; its pid record and
// seat lock are read only through the housekeeping operations.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "report.h"

namespace wexo::cli::server {

// WEXO_SERVER_EXE when set and not empty (unchecked), else "wexo-server" beside this program,
// else the first "wexo-server" on PATH that is a regular file.
Result<std::filesystem::path> server_exe();
// One version probe: true when the server answers, false when it does not. Fails when the server
// is another user's (this user may not open its seat lock or its socket): that is no server
// that is not running, and none that this user may start or stop.
Result<bool> running();

Result<Report> start();
Result<Report> stop();
Result<Report> restart(bool hard);
Result<Report> logs();

}  // namespace wexo::cli::server
