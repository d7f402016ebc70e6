// `wexo agents`: every agent on this machine.
#pragma once

#include "commands/verb.h"

namespace wexo::cli {

// Only the root options apply.
struct AgentsArgs {
  bool operator==(const AgentsArgs&) const = default;
};

namespace commands {
extern const Verb<AgentsArgs> kAgents;
}  // namespace commands
}  // namespace wexo::cli
