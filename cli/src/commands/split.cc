#include "commands/split.h"

namespace wexo::cli::commands {

constinit const Entry<SplitArgs> kSplit{
    .cmd = split_command("Split a pane (= wexo pane split)"),
    .target = kSplitTarget,
};

}  // namespace wexo::cli::commands
