// `wexo status` (and `server status`): the server's health.
#pragma once

#include "commands/verb.h"

namespace wexo::cli {

// Only the root options apply.
struct StatusArgs {
  bool operator==(const StatusArgs&) const = default;
};

namespace commands {
extern const Entry<StatusArgs> kStatus;
}  // namespace commands
}  // namespace wexo::cli
