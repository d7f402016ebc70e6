// `wexo server`: the wexo-server process on this machine.
#pragma once

#include "commands/status.h"
#include "commands/verb.h"

namespace wexo::cli {
namespace server {

struct Start {
  bool operator==(const Start&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct Restart {
  bool hard = false;
  bool operator==(const Restart&) const = default;
};
struct Logs {
  bool operator==(const Logs&) const = default;
};

extern const Verb<Start> kStart;
extern const Verb<Stop> kStop;
extern const Verb<Restart> kRestart;
extern const Verb<StatusArgs> kStatus;  // the road of `wexo status`
extern const Verb<Logs> kLogs;

}  // namespace server

struct ServerCmd {
  using Subs = Table<server::kStart, server::kStop, server::kRestart, server::kStatus, server::kLogs>;
  Subs::Variant value;
  bool operator==(const ServerCmd&) const = default;
};

namespace commands {
extern const Verb<ServerCmd> kServer;
}  // namespace commands
}  // namespace wexo::cli
