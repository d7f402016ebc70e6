// `wexo new`: create a workspace and its first tab.
#pragma once

#include <optional>
#include <string>

#include "commands/verb.h"

namespace wexo::cli {

struct NewArgs {
  std::optional<std::string> path{};
  bool open = false;
  bool operator==(const NewArgs&) const = default;
};

namespace commands {
extern const Verb<NewArgs> kNew;
}  // namespace commands
}  // namespace wexo::cli
