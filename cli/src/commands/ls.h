// `wexo ls` (and `ws ls`): this machine on one screen.
#pragma once

#include "commands/verb.h"
#include "report.h"

namespace wexo::cli {

// Only the root options apply.
struct LsArgs {
  bool operator==(const LsArgs&) const = default;
};

namespace commands {
extern const Verb<LsArgs> kLs;
// The road of `ls` and `ws ls`.
Result<Outcome> run_ls(const LsArgs&, const Target&, Session& session);
}  // namespace commands
}  // namespace wexo::cli
