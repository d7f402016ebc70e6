#include "commands/procs.h"

namespace wexo::cli::commands {
namespace {

constexpr std::array kArgs{grammar::positional<&ProcsArgs::target>("%PANE")};

}  // namespace

constinit const Entry<ProcsArgs> kProcs{
    .cmd = {.name = "procs", .about = "Processes and listening ports inside a pane", .args = kArgs},
    .target = target_at<TargetKind::Pane, &ProcsArgs::target>(),
};

}  // namespace wexo::cli::commands
