// The single place where the parsed command line becomes work: the chosen verb resolves its
// target and runs.
#pragma once

#include "base/error.h"
#include "commands/verb.h"
#include "context.h"
#include "report.h"

namespace wexo::model {
struct Machine;
}

namespace wexo::cli {
struct Cli;
}

namespace wexo::cli::commands {

Result<Outcome> execute(const Cli& cli, const Context& environment, Backend& backend);

// The server's whole layout snapshot.
Result<model::Machine> fetch_machine(Backend& backend);

}  // namespace wexo::cli::commands
