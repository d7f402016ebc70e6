// Managed worktrees: git linked worktrees in one directory per name under the main checkout's
// ".wexo/worktrees", each on its own branch; listing, finding, creating (with the include files)
// and removing after saving the last state under "refs/wexo/trash".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "host/host.h"
#include "host/worktree/include.h"

namespace wexo::host::worktree {

// A failure's text is shown to the user as it is; its kind says what went wrong: a name, branch,
// start point or typed text refused (InvalidInput), no repository or no worktree there
// (NotFound), a taken path (AlreadyExists), git's own refusal (Other, with git's words), or the
// host's error with what was being done as context.

struct Listed {
  Path path;
  std::optional<std::string> branch;
  bool main = false;
  bool managed = false;
  bool operator==(const Listed&) const = default;
};

struct ManagedWorktree {
  Path path;
  std::string branch;  // "HEAD" when detached
  Path main;
  bool dirty = false;
  bool operator==(const ManagedWorktree&) const = default;
};

struct WorktreeRequest {
  std::string name;
  std::string branch;
  std::string base;
};

struct NewWorktree {
  Path path;
  std::string branch;
  Path main;
  Carried carried;
};

struct Removed {
  std::optional<std::string> snapshot;
  bool branch_kept = false;
  bool operator==(const Removed&) const = default;
};

struct WorktreeDefaults {
  std::string name;
  std::string base;
  Path dir;
  std::optional<std::string> hint;
  bool has_setup = false;
};

// git's trimmed output. Fails with the host's error when git cannot be run ("failed to run git"
// before it), and with git's trimmed error output for any exit other than 0.
Result<std::string> git(Host& host, const Path& cwd, const std::vector<std::string>& args);
// (toplevel, worktrees directory) of the checkout around `dir`.
Result<std::pair<Path, Path>> repo_dir(Host& host, const Path& dir);
Result<std::vector<Listed>> list(Host& host, const Path& dir);
std::optional<ManagedWorktree> managed(Host& host, const Path& path);
Result<ManagedWorktree> find(Host& host, const Path& dir, std::string_view name_or_path);
Result<NewWorktree> create(Host& host, const Path& dir, const WorktreeRequest& request);
Result<Removed> remove(Host& host, const ManagedWorktree& worktree, bool force);
Result<WorktreeDefaults> defaults(Host& host, const Path& dir);

// The candidate names that a seed yields, in order: 33 plain, then suffixed ones.
std::vector<std::string> candidates(std::uint64_t seed, std::size_t count);

// Refuses a worktree name that is no single ordinary directory name.
Result<void> check_name(std::string_view name);
// Refuses a branch to create that git's rules for branch names refuse (see git/ref_name.h).
Result<void> check_branch(std::string_view branch);
// Refuses a start point that git would take for an option.
Result<void> check_base(std::string_view base);

// Refuses a text typed into a pane's line editor (a task, a name, a branch) that holds a control
// character: below U+0020 or U+007F to U+009F act in the editor before any shell quoting.
Result<void> check_typed_text(std::string_view what, std::string_view text);

}  // namespace wexo::host::worktree
