#include "commands/ls.h"

namespace wexo::cli::commands {

constinit const Entry<LsArgs> kLs{
    .cmd = {.name = "ls", .about = "This machine on one screen (= wexo ws ls)"},
};

}  // namespace wexo::cli::commands
