// `wexo procs`: the processes and listening ports inside a pane.
#pragma once

#include <optional>
#include <string>

#include "commands/verb.h"

namespace wexo::cli {

struct ProcsArgs {
  std::optional<std::string> target{};
  bool operator==(const ProcsArgs&) const = default;
};

namespace commands {
extern const Verb<ProcsArgs> kProcs;
}  // namespace commands
}  // namespace wexo::cli
