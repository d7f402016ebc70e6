#include "commands/status.h"

namespace wexo::cli::commands {

constinit const Entry<StatusArgs> kStatus{
    .cmd = {.name = "status", .about = "Server health at a glance (= wexo server status)"},
};

}  // namespace wexo::cli::commands
