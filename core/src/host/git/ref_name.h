// git's rules for the names of refs, as "git check-ref-format" applies them, so that a name git
// would refuse is refused here, with the reason, before any git command line carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexo::host::git {

// Why git refuses `name` as a whole ref name such as "refs/remotes/origin/main" (a phrase that
// follows "it", such as "holds \"..\""); none when git accepts it.
std::optional<std::string> ref_fault(std::string_view name);

// Why git refuses `name` as a branch name such as "feature/x", as "git check-ref-format --branch"
// judges it outside a repository (no shorthand such as "@{-1}" is expanded); none when git
// accepts it. Beyond the rules for refs, a branch name never begins with "-" and is never "HEAD".
std::optional<std::string> branch_fault(std::string_view name);

}  // namespace wexo::host::git
