#include "commands/agents.h"

namespace wexo::cli::commands {

constinit const Entry<AgentsArgs> kAgents{
    .cmd = {.name = "agents", .about = "Every agent on this machine: running, waiting for a reply, idle"},
};

}  // namespace wexo::cli::commands
