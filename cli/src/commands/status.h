// `wexo status` (and `server status`): the server's health.
#pragma once

#include "commands/verb.h"
#include "report.h"

namespace wexo::cli {

// Only the root options apply.
struct StatusArgs {
  bool operator==(const StatusArgs&) const = default;
};

namespace commands {
extern const Verb<StatusArgs> kStatus;
// The road of `status` and `server status`.
Result<Outcome> run_status(const StatusArgs&, const Target&, Session& session);
}  // namespace commands
}  // namespace wexo::cli
