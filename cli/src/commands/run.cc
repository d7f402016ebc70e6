#include "commands/run.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

constexpr std::array kArgs{
    flag<&RunArgs::keep>("keep", "Keep the pane after the command exits"),
    option<&RunArgs::cwd>("cwd", "DIR", "Working directory for the command"),
    option<&RunArgs::ws>("ws", "WORKSPACE",
                         "Sets the pane's WEXO_WS and, with --keep, the workspace the kept pane is filed into; "
                         "defaults to $WEXO_WS inside a wexo shell"),
    positional<&RunArgs::cmd>("CMD", "The command, after `--`: wexo run -- cargo test", {.flags = kRequired | kLast}),
};

}  // namespace

// Without --ws the pane is filed into $WEXO_WS only when that is a workspace id: the server is
// not asked to resolve a name for a pane that may not be kept.
constinit const Entry<RunArgs> kRun{
    .cmd = {.name = "run",
            .about = "Start a pane running a command, stream it, pass through the exit code",
            .args = kArgs},
    .target = target_at<TargetKind::Workspace, &RunArgs::ws, Fallback::ContextIfId>(),
};

}  // namespace wexo::cli::commands
