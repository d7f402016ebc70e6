// `wexo ls` (and `ws ls`): this machine on one screen.
#pragma once

#include "commands/verb.h"

namespace wexo::cli {

// Only the root options apply.
struct LsArgs {
  bool operator==(const LsArgs&) const = default;
};

namespace commands {
extern const Entry<LsArgs> kLs;
}  // namespace commands
}  // namespace wexo::cli
