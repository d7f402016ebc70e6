#include "commands/events.h"

namespace wexo::cli::commands {

constinit const Entry<EventsArgs> kEvents{
    .cmd = {.name = "events", .about = "Stream server events, one per line (NDJSON with --json)"},
};

}  // namespace wexo::cli::commands
