/*
 * Asks the session's server for its status once and reports the same answer twice, as a table for
 * people and as JSON for programs.
 */
#include "commands/status.h"

#include <string>
#include <vector>

#include "commands/replies.h"
#include "output.h"
#include "protocol/control/server_status.h"

namespace wexo::cli::commands {

Result<Outcome> run_status(const StatusArgs&, const Target&, Session& session) {
  const protocol::control::ServerStatus status = WEXO_TRY(server_status(session.backend));
  // The table is a chosen subset in fixed order, while the JSON below comes from the status codec.
  // Uptime stays in plain seconds: 3600 shows as "3600s".
  const std::vector<output::Row> rows = {
      {"pid", std::to_string(status.pid)},
      {"uptime", std::to_string(status.uptime_secs) + "s"},
      {"panes", std::to_string(status.panes)},
      {"dialect", "control v" + std::to_string(status.control_version) + ", protocol v" + std::to_string(status.protocol_version)},
      {"build", status.build},
      {"socket", status.socket},
  };
  return Outcome{{output::table({"SERVER", ""}, rows), json::Codec<protocol::control::ServerStatus>::to_value(status)}};
}

constinit const Verb<StatusArgs> kStatus{
    .cmd = {.name = "status", .about = "Server health at a glance (= wexo server status)"},
    .run = run_status,
};

}  // namespace wexo::cli::commands
