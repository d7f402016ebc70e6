// `wexo run`: start a pane running a command, stream it, pass through its exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/verb.h"

namespace wexo::cli {

struct RunArgs {
  bool keep = false;
  std::optional<std::string> cwd{};
  std::optional<std::string> ws{};
  std::vector<std::string> cmd{};  // never empty
  bool operator==(const RunArgs&) const = default;
};

namespace commands {
extern const Verb<RunArgs> kRun;
}  // namespace commands
}  // namespace wexo::cli
