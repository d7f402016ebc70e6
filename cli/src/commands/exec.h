// `wexo exec`: run a command line in a pane's shell and pass through its output and exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/verb.h"

namespace wexo::cli {

struct ExecArgs {
  std::optional<std::string> target{};
  std::optional<std::uint64_t> timeout{};
  bool raw = false;
  std::vector<std::string> cmd{};  // never empty
  bool operator==(const ExecArgs&) const = default;
};

namespace commands {
extern const Entry<ExecArgs> kExec;
}  // namespace commands
}  // namespace wexo::cli
