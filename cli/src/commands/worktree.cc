#include "commands/worktree.h"

namespace wexo::cli::worktree {
namespace {

using namespace grammar;

constexpr std::array kNewArgs{
    positional<&New::name>("NAME", "Directory name (default: a fresh two-word name)"),
    option<&New::branch>("branch", "BRANCH", "Branch to create (default: NAME)"),
    option<&New::from>("from", "REF", "Start point (default: the remote's default branch, fetched first)"),
    option<&New::agent>("agent", "AGENT", "Agent to start after setup: claude, codex, …"),
    option<&New::task>("task", "TEXT", "The agent's first message (claude, codex and gemini take one)",
                       {.needs = member<&New::agent>}),
    flag<&New::no_setup>("no-setup", "Do not run .wexo/setup"),
    option<&New::ws>("ws", "WORKSPACE", "Workspace for the tab (default: this one)"),
    option<&New::repo>("repo", "DIR", "Repository to branch (default: the current directory)"),
};

template <class Args>
constexpr ArgSpec kRepo = option<&Args::repo>("repo", "DIR", "Repository (default: the current directory)");

constexpr std::array kLsArgs{kRepo<Ls>};
constexpr std::array kRmArgs{
    positional<&Rm::target>("NAME|PATH"),
    flag<&Rm::force>("force", "Remove even with uncommitted changes (they are still snapshotted)"),
    flag<&Rm::close_panes>("close-panes", "Close the panes still working in it first"),
    kRepo<Rm>,
};

constexpr std::string_view kNewAbout =
    "Create a worktree under <repo>/.wexo/worktrees, open a tab there, and run .wexo/setup then the agent in it; "
    "print the path";

constexpr std::string_view kNewLongAbout =
    "Create a worktree under <repo>/.wexo/worktrees, open a tab there, and run .wexo/setup then the agent in it; "
    "print the path.\n"
    "\n"
    "Gitignored files listed in .worktreeinclude are copied over first (copy-on-write where the filesystem can). The "
    "setup script gets WEXO_ROOT_PATH, WEXO_WORKTREE_PATH, WEXO_WORKTREE_NAME and WEXO_PORT, the first of ten ports "
    "this worktree has to itself.";

}  // namespace

// No target: `new` looks up its workspace only after the agent name is checked.
constinit const Entry<New> kNew{
    .cmd = {.name = "new", .about = kNewAbout, .long_about = kNewLongAbout, .args = kNewArgs},
};
constinit const Entry<Ls> kLs{
    .cmd = {.name = "ls", .about = "Checkouts of the repository here; wexo's are marked", .args = kLsArgs},
};
constinit const Entry<Rm> kRm{
    .cmd = {.name = "rm",
            .about = "Remove a wexo worktree and its branch if merged; its last state stays under "
                     "refs/wexo/trash/<name>",
            .args = kRmArgs},
};

}  // namespace wexo::cli::worktree

namespace wexo::cli::commands {

constinit const Entry<WorktreeCmd> kWorktree{
    .cmd = family<WorktreeCmd>("worktree", "Git worktrees wexo makes: one per task, set up and handed to an agent"),
};

}  // namespace wexo::cli::commands
