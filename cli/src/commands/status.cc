#include "commands/status.h"

#include <fmt/format.h>

#include "json/codec.h"
#include "output.h"
#include "protocol/control_reply.h"
#include "protocol/control_request.h"

namespace wexo::cli::commands {

Result<Outcome> run_status(const StatusArgs&, const Target&, Session& session) {
  namespace ctl = protocol::control;
  auto reply = WEXO_TRY(session.backend.control(ctl::ControlRequest{ctl::request::Status{}}));
  const auto* status = std::get_if<ctl::ReplyOk::Status>(&reply);
  if (status == nullptr) return fail(wrong_reply("Status", reply));
  const std::vector<output::Row> rows = {
      {"pid", std::to_string(status->pid)},
      {"uptime", fmt::format("{}s", status->uptime_secs)},
      {"panes", std::to_string(status->panes)},
      {"dialect", fmt::format("control v{}, protocol v{}", status->control_version, status->protocol_version)},
      {"build", status->build},
      {"socket", status->socket},
  };
  return Outcome{{output::table({"SERVER", ""}, rows), json::to_value(*status)}};
}

constinit const Verb<StatusArgs> kStatus{
    .cmd = {.name = "status", .about = "Server health at a glance (= wexo server status)"},
    .run = run_status,
};

}  // namespace wexo::cli::commands
