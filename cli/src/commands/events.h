// `wexo events`: the server's events as they happen.
#pragma once

#include "commands/verb.h"

namespace wexo::cli {

// Only the root options apply.
struct EventsArgs {
  bool operator==(const EventsArgs&) const = default;
};

namespace commands {
extern const Verb<EventsArgs> kEvents;
}  // namespace commands
}  // namespace wexo::cli
